// Renders the program's pictures into a folder: genpictures <folder>.

#include "tools/ChartPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// QImage leaves the pixels of a new image uninitialised, so the fill is needed: whatever is not
// painted would otherwise show up as noise in the PNG.
QImage transparentImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The icon's outline on its 256-unit grid, shared by the pictures and the scalable drawing.
constexpr QPointF kShell[] = {{28, 70}, {228, 70}, {204, 178}, {52, 178}};
// The dark face lies inside kShell: 14 units in from its top and bottom edges, 20 from its upper
// corners and 15 from its lower ones. The ring of metal between them is what reads as the shell,
// so the two outlines have to be changed together.
constexpr QPointF kFace[] = {{48, 84}, {208, 84}, {189, 164}, {67, 164}};
constexpr int kWaveLevels[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
// Ten levels of 17.6 units make 176, so the line runs from x 40 to x 216 and leaves 40 units free
// on either side of the 256-unit grid. A change to the number of levels needs a new step to stay
// centred.
constexpr double kWaveStep = 17.6;

// Both renderIcon and iconSvg take their colours from here, so a change reaches the pictures and
// the scalable drawing alike. The positions of the gradients, the radii and the pen widths are
// written out in both places and have to be kept equal by hand.
const QColor kTileTop(0x2F, 0x6F, 0xC8);
const QColor kTileBottom(0x12, 0x2E, 0x66);
const QColor kMetalTop(0xF2, 0xF4, 0xF7);
const QColor kMetalBottom(0x9A, 0xA3, 0xAE);
const QColor kShellEdge(0x3A, 0x40, 0x48);
const QColor kFaceColour(0x2B, 0x2F, 0x36);
const QColor kGoldCentre(0xFF, 0xE8, 0x8A);
const QColor kGoldEdge(0xC8, 0x8A, 0x10);
const QColor kWaveColour(0x7C, 0xFC, 0x9C);

// The array is taken by reference so that its length comes from the type. Closing the path gives
// the first corner the same round join as the others; left open, the stroke would end there in two
// caps.
template <std::size_t N> QPainterPath polygonPath(const QPointF (&corners)[N]) {
    QPainterPath path;
    path.moveTo(corners[0]);
    for (std::size_t i = 1; i < N; ++i)
        path.lineTo(corners[i]);
    path.closeSubpath();
    return path;
}

// The pins: five on the upper row, four on the lower.
std::vector<QPointF> pinCentres() {
    // The upper row falls at x 72, 100, 128, 156 and 184, the lower at 86, 114, 142 and 170. The
    // half-step of 14 puts each lower pin under a gap, and both rows are centred on x 128.
    std::vector<QPointF> centres;
    for (int i = 0; i < 5; ++i)
        centres.emplace_back(72 + i * 28, 108);
    for (int i = 0; i < 4; ++i)
        centres.emplace_back(86 + i * 28, 140);
    return centres;
}

// The bits of a character, as the corners of the line below the connector.
std::vector<QPointF> wavePoints() {
    // The line starts halfway between the two levels, and each level then adds its left and right
    // end. A 1 is drawn at 204, above the 226 of a 0, because y grows downwards. The first two
    // levels give (40,204), (57.6,204), (57.6,226), (75.2,226): the next level starts at the x
    // where the last one ended, which makes the upright edge. Two equal levels in a row only
    // repeat a point.
    std::vector<QPointF> points{{40, 218}};
    double x = 40;
    for (int level : kWaveLevels) {
        const double y = level ? 204 : 226;
        points.emplace_back(x, y);
        x += kWaveStep;
        points.emplace_back(x, y);
    }
    return points;
}

// A nine-pin serial connector on a blue tile, drawn at any size from its 256-unit grid.
QImage renderIcon(int size = 256) {
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on everything is in grid units, pen widths included. At size 16 the factor is
    // 0.0625, so the shell's 5-unit edge comes out about 0.3 pixels wide. Each size is drawn
    // afresh and not shrunk from a larger picture.
    p.scale(size / 256.0, size / 256.0);

    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, kTileTop);
    tile.setColorAt(1, kTileBottom);
    // The painter starts out with a thin black pen, which would put an outline round the tile.
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    QLinearGradient metal(0, 70, 0, 178);
    metal.setColorAt(0, kMetalTop);
    metal.setColorAt(1, kMetalBottom);
    p.setBrush(metal);
    p.setPen(QPen(kShellEdge, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(polygonPath(kShell));

    p.setBrush(kFaceColour);
    p.setPen(Qt::NoPen);
    p.drawPath(polygonPath(kFace));

    // The gradient reaches 11 units while a pin's radius is 10, so the rim stops just short of the
    // edge colour. In iconSvg the same gradient has r 0.55, a fraction of the circle's 20-unit
    // box: 0.55 times 20 is 11.
    QRadialGradient gold(0, 0, 11);
    gold.setColorAt(0, kGoldCentre);
    gold.setColorAt(1, kGoldEdge);
    for (const QPointF& centre : pinCentres()) {
        // The gradient is centred on the origin, so the origin is moved to each pin. Without save
        // and restore the moves would add up, and the second pin would be drawn at the sum of the
        // first two centres.
        p.save();
        p.translate(centre);
        p.setBrush(gold);
        p.drawEllipse(QPointF(0, 0), 10, 10);
        p.restore();
    }

    QPainterPath wave;
    const std::vector<QPointF> points = wavePoints();
    wave.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        wave.lineTo(points[i]);
    // An open path is filled as if it were closed, so the gold brush left from the pins would
    // colour the areas between the line and its chord.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kWaveColour, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave);
    return image;
}

// Gives the #RRGGBB form, such as #2F6FC8 for kTileTop. This form carries no alpha, so it suits
// opaque colours only.
QString svgColour(const QColor& colour) {
    return colour.name(QColor::HexRgb).toUpper();
}

// Six significant digits hide the rounding error that builds up when wavePoints adds 17.6 again
// and again, and whole numbers come out without a decimal point. QString::number ignores the
// locale, so a decimal comma can't be mistaken for the comma between x and y.
QString svgNumber(double value) {
    return QString::number(value, 'g', 6);
}

// Builds the value of an SVG points attribute; kFace becomes "48,84 208,84 189,164 67,164".
QString svgPoints(const std::vector<QPointF>& points) {
    QStringList pairs;
    for (const QPointF& point : points)
        pairs << svgNumber(point.x()) + u',' + svgNumber(point.y());
    return pairs.join(u' ');
}

// The same icon as a scalable drawing, written as text so that it comes out byte for byte
// the same on every run.
QByteArray iconSvg() {
    const auto polygon = [](const auto& corners) {
        return svgPoints(std::vector<QPointF>(std::begin(corners), std::end(corners)));
    };
    // The nine circles are joined into one block that fills a single placeholder. Each ends in a
    // line break, so the polyline after them starts on its own line.
    QString pins;
    for (const QPointF& centre : pinCentres())
        pins += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"10\" fill=\"url(#gold)\"/>\n")
                    .arg(svgNumber(centre.x()), svgNumber(centre.y()));
    // The first arg() call fills %1 to %9 in one pass and the second fills %10 to %13. The order
    // of the arguments is therefore the order of the numbers, not of the lines, and a new
    // placeholder in the middle shifts all that follow.
    const QString svg =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
            "viewBox=\"0 0 256 256\">\n"
            "  <title>Quillon</title>\n"
            "  <defs>\n"
            "    <linearGradient id=\"tile\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" "
            "x2=\"0\" y2=\"256\">\n"
            "      <stop offset=\"0\" stop-color=\"%1\"/>\n"
            "      <stop offset=\"1\" stop-color=\"%2\"/>\n"
            "    </linearGradient>\n"
            "    <linearGradient id=\"metal\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"70\" "
            "x2=\"0\" y2=\"178\">\n"
            "      <stop offset=\"0\" stop-color=\"%3\"/>\n"
            "      <stop offset=\"1\" stop-color=\"%4\"/>\n"
            "    </linearGradient>\n"
            "    <radialGradient id=\"gold\" r=\"0.55\">\n"
            "      <stop offset=\"0\" stop-color=\"%5\"/>\n"
            "      <stop offset=\"1\" stop-color=\"%6\"/>\n"
            "    </radialGradient>\n"
            "  </defs>\n"
            "  <rect x=\"8\" y=\"8\" width=\"240\" height=\"240\" rx=\"44\" ry=\"44\" "
            "fill=\"url(#tile)\"/>\n"
            "  <polygon points=\"%7\" fill=\"url(#metal)\" stroke=\"%8\" stroke-width=\"5\" "
            "stroke-linejoin=\"round\"/>\n"
            "  <polygon points=\"%9\" fill=\"%10\"/>\n"
            "%11"
            "  <polyline points=\"%12\" fill=\"none\" stroke=\"%13\" stroke-width=\"6\" "
            "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
            "</svg>\n")
            .arg(svgColour(kTileTop), svgColour(kTileBottom), svgColour(kMetalTop),
                 svgColour(kMetalBottom), svgColour(kGoldCentre), svgColour(kGoldEdge),
                 polygon(kShell), svgColour(kShellEdge), polygon(kFace))
            .arg(svgColour(kFaceColour), pins, svgPoints(wavePoints()), svgColour(kWaveColour));
    return svg.toUtf8();
}

// The maker's name as a graphic, with a swoosh beneath it.
QImage renderLogo() {
    QImage image = transparentImage(600, 110);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath swoosh;
    // One curve runs out along the upper edge and the other comes back along the lower one. They
    // start 8 pixels apart at the left, at y 96 and 104, and meet in a point at (585,88).
    swoosh.moveTo(20, 96);
    swoosh.cubicTo(180, 70, 420, 70, 585, 88);
    swoosh.cubicTo(420, 82, 200, 84, 20, 104);
    swoosh.closeSubpath();
    QLinearGradient orange(0, 0, 600, 0);
    orange.setColorAt(0, QColor(0xF7, 0x9A, 0x1E));
    orange.setColorAt(1, QColor(0xE0, 0x3C, 0x14));
    p.setPen(Qt::NoPen);
    p.setBrush(orange);
    p.drawPath(swoosh);

    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(86);
    font.setBold(true);
    font.setItalic(true);
    // The name is drawn as an outline path and not as text, so that it can take a gradient and an
    // edge and its real extent can be measured.
    QPainterPath name;
    name.addText(0, 0, font, QStringLiteral("Oskarn"));
    const QRectF bounds = name.boundingRect();
    // The text was added with its baseline at the origin, so its letters lie mostly at negative y.
    // The move centres its bounds on x 300, the middle of the image, and puts their lowest point
    // at y 70, just above the swoosh, whose upper edge climbs to about 75.
    name.translate(300 - bounds.center().x(), 70 - bounds.bottom());
    // The gradient is in image coordinates and does not move with the path, so it is laid over the
    // name's final place.
    QLinearGradient navy(0, 0, 0, 80);
    navy.setColorAt(0, QColor(0x2A, 0x5C, 0xB8));
    navy.setColorAt(1, QColor(0x0E, 0x1F, 0x52));
    p.setBrush(navy);
    p.setPen(QPen(QColor(0x08, 0x12, 0x30), 2));
    p.drawPath(name);
    return image;
}

// A laptop joined by a cable to a projector that throws its light up to the right.
QImage renderSplash() {
    QImage image = transparentImage(400, 400);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(0x26, 0x2B, 0x33), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    // The beam, drawn first so that the projector stands in front of it.
    QPainterPath beam;
    beam.moveTo(334, 264);
    beam.lineTo(398, 30);
    beam.lineTo(398, 206);
    beam.closeSubpath();
    // Both stops have the same colour and differ only in alpha, from 0xD0 at the projector to 0 at
    // the far end. The beam thus fades into the transparent background and not into a colour.
    QLinearGradient light(334, 264, 390, 104);
    light.setColorAt(0, QColor(0xFF, 0xF2, 0xA8, 0xD0));
    light.setColorAt(1, QColor(0xFF, 0xF2, 0xA8, 0x00));
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawPath(beam);

    // The cable, from the laptop's side port to the projector's back.
    QPainterPath cable;
    cable.moveTo(176, 300);
    cable.cubicTo(210, 370, 250, 360, 262, 300);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x26, 0x2B, 0x33), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    // The second, narrower stroke follows the same path, which leaves 2 pixels of the dark one
    // visible on each side as the cable's edge.
    p.setPen(QPen(QColor(0x5A, 0x63, 0x70), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    p.setPen(outline);
    p.setBrush(QColor(0x9A, 0xA3, 0xAE));
    p.drawRoundedRect(QRectF(166, 290, 16, 18), 3, 3);
    p.drawRoundedRect(QRectF(254, 290, 16, 18), 3, 3);

    // The laptop: its lid with a lit screen, then the keyboard half in perspective.
    QLinearGradient lid(0, 120, 0, 280);
    lid.setColorAt(0, QColor(0xC9, 0xCF, 0xD8));
    lid.setColorAt(1, QColor(0x8E, 0x97, 0xA4));
    p.setPen(outline);
    p.setBrush(lid);
    p.drawRoundedRect(QRectF(24, 120, 150, 160), 8, 8);
    QLinearGradient screen(0, 134, 0, 266);
    screen.setColorAt(0, QColor(0x3E, 0x8E, 0xE6));
    screen.setColorAt(1, QColor(0x10, 0x3A, 0x86));
    p.setBrush(screen);
    p.setPen(QPen(QColor(0x1C, 0x20, 0x26), 2));
    p.drawRect(QRectF(36, 132, 126, 134));
    p.setPen(QPen(QColor(0xB8, 0xF0, 0xC8), 3, Qt::SolidLine, Qt::RoundCap));
    // The lengths go 44, 66, 88 and then repeat, so the lines look like text. The longest ends at
    // x 134 and the lowest lies at y 240, both inside the screen rectangle.
    for (int line = 0; line < 6; ++line)
        p.drawLine(QPointF(46, 150 + line * 18),
                   QPointF(46 + (line % 3 + 2) * 22, 150 + line * 18));

    // The upper edge is the lid's lower edge, from x 24 to 174 at y 280, so the halves meet
    // without a gap if the lid is moved together with it.
    QPainterPath base;
    base.moveTo(24, 280);
    base.lineTo(174, 280);
    base.lineTo(204, 330);
    base.lineTo(6, 330);
    base.closeSubpath();
    QLinearGradient body(0, 280, 0, 330);
    body.setColorAt(0, QColor(0xB4, 0xBC, 0xC7));
    body.setColorAt(1, QColor(0x7C, 0x86, 0x93));
    p.setPen(outline);
    p.setBrush(body);
    p.drawPath(base);
    p.setPen(QPen(QColor(0x4A, 0x52, 0x5E), 2));
    for (int row = 0; row < 3; ++row) {
        const double y = 288 + row * 11;
        const double inset = (3 - row) * 6;
        for (int key = 0; key < 9; ++key) {
            const double x = 26 + inset - row * 4 + key * 17;
            p.drawLine(QPointF(x, y), QPointF(x + 11, y));
        }
    }
    p.setPen(outline);
    p.setBrush(QColor(0x6A, 0x73, 0x80));
    p.drawRect(QRectF(4, 330, 202, 8));

    // The projector: a box with a lens at its front and feet below.
    QLinearGradient housing(0, 236, 0, 318);
    housing.setColorAt(0, QColor(0xEE, 0xF0, 0xF3));
    housing.setColorAt(1, QColor(0xA8, 0xB0, 0xBB));
    p.setPen(outline);
    p.setBrush(housing);
    p.drawRoundedRect(QRectF(250, 236, 124, 76), 12, 12);
    p.setBrush(QColor(0x6A, 0x73, 0x80));
    p.drawRect(QRectF(266, 312, 14, 10));
    p.drawRect(QRectF(344, 312, 14, 10));
    p.setPen(QPen(QColor(0x6A, 0x73, 0x80), 3, Qt::SolidLine, Qt::RoundCap));
    for (int slot = 0; slot < 4; ++slot)
        p.drawLine(QPointF(262 + slot * 10, 252), QPointF(262 + slot * 10, 272));
    // The focal point lies up and to the left of the gradient's centre, which sets the bright spot
    // off-centre and makes the glass look round. The lens is painted late and covers the beam's
    // tip at (334,264).
    QRadialGradient lens(QPointF(334, 266), 26, QPointF(326, 258));
    lens.setColorAt(0, QColor(0xE8, 0xF6, 0xFF));
    lens.setColorAt(0.45, QColor(0x5C, 0x9C, 0xD8));
    lens.setColorAt(1, QColor(0x14, 0x2C, 0x58));
    p.setPen(outline);
    p.setBrush(lens);
    p.drawEllipse(QPointF(330, 270), 24, 24);
    p.setBrush(QColor(0x7C, 0xFC, 0x9C));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(270, 292), 5, 5);
    return image;
}

// Qt silently substitutes another font for a family it lacks. QFontInfo names the font really
// used, so a different name here means the wanted one is missing. It needs the QGuiApplication to
// exist.
bool fontPresent(const char* family) {
    return QFontInfo(QFont(QString::fromLatin1(family))).family() == QString::fromLatin1(family);
}

// The name may hold subfolders, as saveThemeIcons' names do, so the folder made is the parent of
// the whole path and not just the folder given. mkpath also succeeds when it is there already.
bool save(const QImage& image, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (folder.mkpath(QFileInfo(path).path()) && image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "genpictures: cannot write %s\n", qPrintable(path));
    return false;
}

// The file is opened without QIODevice::Text, so line ends are written as they stand and the bytes
// on disk are those of the text. A short write counts as a failure.
bool saveText(const QByteArray& text, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    QFile file(path);
    if (folder.mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
        file.write(text) == text.size())
        return true;
    std::fprintf(stderr, "genpictures: cannot write %s\n", qPrintable(path));
    return false;
}

// The icon in every size the desktop's icon theme asks for, and as a scalable drawing.
bool saveThemeIcons(const QDir& folder) {
    // One arg() call replaces both %1 marks, giving 16x16 and so on. The first failure ends the
    // loop, and icons already written stay.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString name = QStringLiteral("icons/hicolor/%1x%1/apps/quillon.png").arg(size);
        if (!save(renderIcon(size), folder, name))
            return false;
    }
    return saveText(iconSvg(), folder, QStringLiteral("icons/hicolor/scalable/apps/quillon.svg"));
}

} // namespace

int main(int argc, char* argv[]) {
    // The charts are compared pixel for pixel by the tests, which draw without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen when this object is built, so the variable has to be set before it.
    // Qt also takes the options it knows out of argc and argv, which is why the arguments are
    // counted only afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: genpictures <folder>\n");
        return 2;
    }
    // Checked before anything is drawn: with a substitute font the pictures would still be
    // written, but would look different from one machine to the next with no error to show for it.
    for (const char* family : {"Liberation Sans", "DejaVu Sans Mono"}) {
        if (!fontPresent(family)) {
            std::fprintf(stderr, "genpictures: the font %s is not installed\n", family);
            return 1;
        }
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // The chain stops at the first picture that can't be written; later ones are not even rendered
    // and earlier ones stay in the folder. The exit status is then 1, as for a missing font, while
    // a wrong argument count gives 2.
    const bool written =
        save(renderIcon(), folder, QStringLiteral("icon.png")) &&
        save(renderLogo(), folder, QStringLiteral("logo.png")) &&
        save(renderSplash(), folder, QStringLiteral("splash.png")) &&
        save(ChartPicture::render(ChartPicture::Chart::A), folder, QStringLiteral("chartA.png")) &&
        save(ChartPicture::render(ChartPicture::Chart::B), folder, QStringLiteral("chartB.png")) &&
        saveThemeIcons(folder);
    return written ? 0 : 1;
}
