// Renders the program's pictures into a folder: genpictures <folder>.

#include "tools/ChartPicture.h"

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

QImage transparentImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A nine-pin serial connector on a blue tile.
QImage renderIcon() {
    QImage image = transparentImage(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, QColor(0x2F, 0x6F, 0xC8));
    tile.setColorAt(1, QColor(0x12, 0x2E, 0x66));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    QPainterPath shell;
    shell.moveTo(28, 70);
    shell.lineTo(228, 70);
    shell.lineTo(204, 178);
    shell.lineTo(52, 178);
    shell.closeSubpath();
    QLinearGradient metal(0, 70, 0, 178);
    metal.setColorAt(0, QColor(0xF2, 0xF4, 0xF7));
    metal.setColorAt(1, QColor(0x9A, 0xA3, 0xAE));
    p.setBrush(metal);
    p.setPen(QPen(QColor(0x3A, 0x40, 0x48), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shell);

    QPainterPath face;
    face.moveTo(48, 84);
    face.lineTo(208, 84);
    face.lineTo(189, 164);
    face.lineTo(67, 164);
    face.closeSubpath();
    p.setBrush(QColor(0x2B, 0x2F, 0x36));
    p.setPen(Qt::NoPen);
    p.drawPath(face);

    QRadialGradient gold(0, 0, 11);
    gold.setColorAt(0, QColor(0xFF, 0xE8, 0x8A));
    gold.setColorAt(1, QColor(0xC8, 0x8A, 0x10));
    const auto pin = [&](double x, double y) {
        p.save();
        p.translate(x, y);
        p.setBrush(gold);
        p.drawEllipse(QPointF(0, 0), 10, 10);
        p.restore();
    };
    for (int i = 0; i < 5; ++i)
        pin(72 + i * 28, 108);
    for (int i = 0; i < 4; ++i)
        pin(86 + i * 28, 140);

    // The bits of a character on the line below the connector.
    QPainterPath wave;
    const int levels[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
    double x = 40;
    wave.moveTo(x, 218);
    for (int level : levels) {
        const double y = level ? 204 : 226;
        wave.lineTo(x, y);
        x += 17.6;
        wave.lineTo(x, y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x7C, 0xFC, 0x9C), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave);
    return image;
}

// The maker's name as a graphic, with a swoosh beneath it.
QImage renderLogo() {
    QImage image = transparentImage(600, 110);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath swoosh;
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
    QPainterPath name;
    name.addText(0, 0, font, QStringLiteral("Oskarn"));
    const QRectF bounds = name.boundingRect();
    name.translate(300 - bounds.center().x(), 70 - bounds.bottom());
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
    for (int line = 0; line < 6; ++line)
        p.drawLine(QPointF(46, 150 + line * 18),
                   QPointF(46 + (line % 3 + 2) * 22, 150 + line * 18));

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

bool fontPresent(const char* family) {
    return QFontInfo(QFont(QString::fromLatin1(family))).family() == QString::fromLatin1(family);
}

bool save(const QImage& image, const QDir& folder, const char* name) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "genpictures: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    // The charts are compared pixel for pixel by the tests, which draw without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: genpictures <folder>\n");
        return 2;
    }
    for (const char* family : {"Liberation Sans", "DejaVu Sans Mono"}) {
        if (!fontPresent(family)) {
            std::fprintf(stderr, "genpictures: the font %s is not installed\n", family);
            return 1;
        }
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const bool written = save(renderIcon(), folder, "icon.png") &&
                         save(renderLogo(), folder, "logo.png") &&
                         save(renderSplash(), folder, "splash.png") &&
                         save(ChartPicture::render(ChartPicture::Chart::A), folder, "chartA.png") &&
                         save(ChartPicture::render(ChartPicture::Chart::B), folder, "chartB.png");
    return written ? 0 : 1;
}
