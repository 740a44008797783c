/*
 * Checks the two ASCII chart pictures, the arithmetic that places their windows and the windows
 * themselves. The pictures are read from the resources and compared cell by cell with a fresh
 * drawing through ChartPicture; a table of known texts guards against an error that picture and
 * drawing would share. The window tests create the forms through Forms::instance, compare a grab
 * with the picture and follow the charts as the main window moves. cleanup unloads both forms, so
 * a test starts without a chart left from the one before.
 */
#include "tools/ChartPicture.h"
#include "windows/frmHelpChartA.h"
#include "windows/frmHelpChartB.h"
#include "windows/modChartCalls.h"
#include "windows/toolkit/Forms.h"

#include <QApplication>
#include <QFile>
#include <QTest>

using ChartPicture::Chart;
using ChartPicture::Column;

// The enums need a meta-type, because addColumn and QFETCH carry row values by their registered
// type.
Q_DECLARE_METATYPE(Chart)
Q_DECLARE_METATYPE(Column)

namespace {

QString resource(Chart chart) {
    return chart == Chart::A ? QStringLiteral(":/resources/chartA.png")
                             : QStringLiteral(":/resources/chartB.png");
}

// Brings the picture to the pixel format drawnAlone paints in, since QImage's == also tells
// formats apart. A resource that cannot be read gives a null image, which the caller has to check.
QImage picture(Chart chart) {
    return QImage(resource(chart)).convertToFormat(QImage::Format_RGB888);
}

// The entry as the generator draws it, on its own.
QImage drawnAlone(const QRect& rect, const QString& text, const QFont& font) {
    QImage image(rect.size(), QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Shifts the chart's coordinates so that the entry's corner falls on pixel 0,0: a cell at
    // 100,50 is drawn with its own rect and still fills this small image.
    painter.translate(-rect.topLeft());
    ChartPicture::drawText(painter, rect, text, font);
    return image;
}

// Whether the entry, drawn without a clip, puts any dark ink outside its rect.
bool spillsOver(const QRect& rect, const QString& text, const QFont& font) {
    // A border of 8 pixels on the four sides gives stray ink room to show: a rect of 20 by 10 gets
    // an image of 36 by 26.
    const QRect around = rect.adjusted(-8, -8, 8, 8);
    QImage image(around.size(), QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(-around.topLeft());
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(rect, ChartPicture::TextFlags, text);
    painter.end();
    // Image coordinates go back to chart coordinates before the test against rect. Grey below 160
    // counts as ink, so the pale edge pixels of antialiased glyphs may cross the border.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!rect.contains(around.topLeft() + QPoint(x, y)) && qGray(image.pixel(x, y)) < 160)
                return true;
    return false;
}

// Exact white is required, so the faintest trace of a glyph makes an image count as not blank.
bool blank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

} // namespace

class tst_charts : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        Forms::unload<frmHelpChartA>();
        Forms::unload<frmHelpChartB>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void pictureFormat_data() {
        QTest::addColumn<Chart>("chart");
        QTest::addColumn<QSize>("size");
        // A picture need not have the size of its window: A is 448 by 517 here, against a client
        // area of 447 by 518 in windowsShowTheirPictures_data.
        QTest::newRow("A") << Chart::A << QSize(448, 517);
        QTest::newRow("B") << Chart::B << QSize(405, 526);
    }
    void pictureFormat() {
        QFETCH(Chart, chart);
        QFETCH(QSize, size);
        QFile file(resource(chart));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray png = file.readAll();
        // The header chunk: width and height, then 8 bits a sample, colour type 2 (RGB).
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        // Eight signature bytes and four length bytes come first, so the chunk's type is at 12,
        // the width at 16, the height at 20, the depth at 24 and the colour type at 25.
        QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
        // PNG stores numbers with the high byte first: the bytes 00 00 01 C0 give 448. The cast to
        // uchar keeps a byte above 127 from turning negative before the shift.
        const auto number = [&](int at) {
            return (uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) |
                   uchar(png[at + 3]);
        };
        QCOMPARE(QSize(number(16), number(20)), size);
        QCOMPARE(int(png[24]), 8);
        QCOMPARE(int(png[25]), 2);
    }

    void cellTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<Column>("column");
        QTest::addColumn<QString>("text");
        // A control code's caret form is the character 64 places up: 0 gives @, 27 gives [ and 31
        // gives _.
        QTest::newRow("NUL ctrl") << 0 << Column::Ctrl << QStringLiteral("^@");
        QTest::newRow("NUL code") << 0 << Column::Code << QStringLiteral("NUL");
        QTest::newRow("NUL char") << 0 << Column::Char << QStringLiteral(" ");
        QTest::newRow("SOH char") << 1 << Column::Char << QStringLiteral("\u263A");
        QTest::newRow("BS code") << 8 << Column::Code << QStringLiteral("BS");
        QTest::newRow("LF char") << 10 << Column::Char << QStringLiteral("\u25D9");
        QTest::newRow("ESC ctrl") << 27 << Column::Ctrl << QStringLiteral("^[");
        QTest::newRow("ESC code") << 27 << Column::Code << QStringLiteral("ESC");
        QTest::newRow("US ctrl") << 31 << Column::Ctrl << QStringLiteral("^_");
        QTest::newRow("US code") << 31 << Column::Code << QStringLiteral("US");
        // The space is spelled out, which tells it from code 0, whose entry is a real blank.
        QTest::newRow("space") << 32 << Column::Char << QStringLiteral("sp");
        QTest::newRow("A dec") << 65 << Column::Dec << QStringLiteral("65");
        QTest::newRow("A hex") << 65 << Column::Hex << QStringLiteral("41");
        QTest::newRow("A char") << 65 << Column::Char << QStringLiteral("A");
        // The characters from 127 up follow code page 437 and not Latin-1: 128 is C cedilla and
        // 225 is sharp s.
        QTest::newRow("house") << 127 << Column::Char << QStringLiteral("\u2302");
        QTest::newRow("C cedilla") << 128 << Column::Char << QStringLiteral("\u00C7");
        QTest::newRow("hex upper case") << 171 << Column::Hex << QStringLiteral("AB");
        QTest::newRow("bar") << 179 << Column::Char << QStringLiteral("\u2502");
        QTest::newRow("full block") << 219 << Column::Char << QStringLiteral("\u2588");
        QTest::newRow("sharp s") << 225 << Column::Char << QStringLiteral("\u00DF");
        QTest::newRow("square") << 254 << Column::Char << QStringLiteral("\u25A0");
        QTest::newRow("last dec") << 255 << Column::Dec << QStringLiteral("255");
        QTest::newRow("last hex") << 255 << Column::Hex << QStringLiteral("FF");
    }
    void cellTexts() {
        QFETCH(int, code);
        QFETCH(Column, column);
        QFETCH(QString, text);
        QCOMPARE(ChartPicture::cellText(code, column), text);
    }

    void cellsMatchPicture_data() {
        QTest::addColumn<Chart>("chart");
        QTest::newRow("A") << Chart::A;
        QTest::newRow("B") << Chart::B;
    }
    // Walks the blocks, their columns and their rows, and compares the picture with a drawing made
    // afresh for that one entry. The messages name the code and column, as the data row tells only
    // the chart.
    void cellsMatchPicture() {
        QFETCH(Chart, chart);
        const QImage image = picture(chart);
        QVERIFY(!image.isNull());
        const int first = ChartPicture::firstCode(chart);
        for (int block = 0; block < ChartPicture::Blocks; ++block) {
            for (Column column : ChartPicture::blockColumns(chart, block)) {
                const QRect head = ChartPicture::headerRect(chart, block, column);
                QVERIFY2(image.copy(head) == drawnAlone(head, ChartPicture::header(column),
                                                        ChartPicture::headerFont()),
                         qPrintable(QStringLiteral("header %1 of block %2")
                                        .arg(ChartPicture::header(column))
                                        .arg(block)));
                for (int row = 0; row < ChartPicture::CodesPerBlock; ++row) {
                    // Codes run down a block and go on at the top of the next, so row 0 of block 1
                    // follows the last row of block 0.
                    const int code = first + block * ChartPicture::CodesPerBlock + row;
                    const QRect cell = ChartPicture::cellRect(chart, code, column);
                    const QString text = ChartPicture::cellText(code, column);
                    const QString where = QStringLiteral("code %1, column %2")
                                              .arg(code)
                                              .arg(ChartPicture::header(column));
                    QVERIFY2(image.copy(cell) ==
                                 drawnAlone(cell, text, ChartPicture::cellFont(column)),
                             qPrintable(where));
                    // Equal pictures alone would also pass if the font drew nothing in either. So
                    // an entry has to show ink exactly when its text is more than blanks; a text
                    // such as the single blank of code 0 has to stay white.
                    QVERIFY2(blank(image.copy(cell)) == text.trimmed().isEmpty(),
                             qPrintable(where));
                    // drawnAlone cuts at the cell's edge just as the copy does, so a text too wide
                    // for its cell could pass the comparison above.
                    QVERIFY2(!spillsOver(cell, text, ChartPicture::cellFont(column)),
                             qPrintable(where));
                    // Rules stand between the columns and above every group of rows.
                    QVERIFY2(image.pixel(cell.left() - 1, cell.center().y()) == qRgb(0, 0, 0),
                             qPrintable(where));
                    // Row 0 passes this test too, so the line above the block's first entry is
                    // checked as well.
                    if (row % ChartPicture::RowsPerGroup == 0) {
                        QVERIFY2(image.pixel(cell.center().x(), cell.top() - 1) == qRgb(0, 0, 0),
                                 qPrintable(where));
                    }
                }
            }
        }
    }

    void placement_data() {
        QTest::addColumn<float>("mainTop");
        QTest::addColumn<float>("mainWidth");
        QTest::addColumn<float>("aWidth");
        QTest::addColumn<float>("bWidth");
        QTest::addColumn<float>("aLeft");
        QTest::addColumn<float>("aTop");
        QTest::addColumn<float>("bLeft");
        // The left edge is half of what the charts exceed main by: (6765 + 6030 - 10650) / 2 =
        // 1072.5. B starts where A ends, 1072.5 + 6765 = 7837.5, and the top is main's plus 600,
        // here 1200 + 600 = 1800.
        QTest::newRow("charts wider than main")
            << 1200.f << 10650.f << 6765.f << 6030.f << 1072.5f << 1800.f << 7837.5f;
        // The same formula turns negative here, (12675 - 15000) / 2 = -1162.5, and the value is
        // kept, not held at 0.
        QTest::newRow("main wider than charts")
            << 0.f << 15000.f << 6705.f << 5970.f << -1162.5f << 600.f << 5542.5f;
        // Equal widths give 0, and a top of -900 + 600 = -300 is kept as well.
        QTest::newRow("main above the screen")
            << -900.f << 12675.f << 6705.f << 5970.f << 0.f << -300.f << 6705.f;
    }
    void placement() {
        QFETCH(float, mainTop);
        QFETCH(float, mainWidth);
        QFETCH(float, aWidth);
        QFETCH(float, bWidth);
        QFETCH(float, aLeft);
        QFETCH(float, aTop);
        QFETCH(float, bLeft);
        const modChartCalls::ChartPlaces places =
            modChartCalls::PlaceCharts(mainTop, mainWidth, aWidth, bWidth);
        QCOMPARE(places.aLeft, aLeft);
        QCOMPARE(places.aTop, aTop);
        QCOMPARE(places.bLeft, bLeft);
        // The charts share one top edge, so B's top has no column of its own.
        QCOMPARE(places.bTop, aTop);
    }

    void windowsShowTheirPictures_data() {
        QTest::addColumn<Chart>("chart");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("clientSize");
        QTest::newRow("A") << Chart::A << QStringLiteral("ASCII/Hex/Dec Chart A")
                           << QSize(447, 518);
        QTest::newRow("B") << Chart::B << QStringLiteral("ASCII/Hex/Dec Chart B")
                           << QSize(398, 518);
    }
    void windowsShowTheirPictures() {
        QFETCH(Chart, chart);
        QFETCH(QString, caption);
        QFETCH(QSize, clientSize);
        // The cast gives both branches of the conditional the common type QWidget&; the two form
        // classes do not convert to one another.
        QWidget& window = chart == Chart::A
                              ? static_cast<QWidget&>(Forms::instance<frmHelpChartA>())
                              : Forms::instance<frmHelpChartB>();
        QCOMPARE(window.windowTitle(), caption);
        QCOMPARE(window.size(), clientSize);
        // Equal limits mean that the user cannot resize the window.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(window.windowFlags() & Qt::Tool);
        QVERIFY(!(window.windowFlags() &
                  (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB888);
        // Picture and client area differ in size, so the comparison covers their overlap: 447 by
        // 517 for A, 398 by 518 for B.
        const QRect both = QRect(QPoint(0, 0), clientSize).intersected(picture(chart).rect());
        QCOMPARE(shown.copy(both), picture(chart).copy(both));
    }

    // Goes through repeated ShowCharts commands in one sequence, where later checks build on the
    // windows and the places left by earlier ones.
    void showChartsPlacesThem() {
        QWidget main;
        main.setFixedSize(702, 349);
        // move sets the corner of the frame, so with main at 80 pixels, or 1200 twips, the charts'
        // top is expected at 1800 twips, which is 120 pixels.
        main.move(100, 80);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));

        // Each command places the charts by their frames: the tables' client areas, 6705 and
        // 5970 twips wide beside main's 10530, each with the offscreen platform's frame of
        // 2 pixels (30 twips) a side; once framed they are placed again.
        const auto showChartsAndCheck = [&main] {
            modChartCalls::ShowCharts(main);
            frmHelpChartA& a = Forms::instance<frmHelpChartA>();
            frmHelpChartB& b = Forms::instance<frmHelpChartB>();
            QVERIFY(a.isVisible() && b.isVisible());
            const float mainTop = Twips::fromPixels(main.geometry().y() - 2);
            // The 60 added to each width is the frame's two sides of 30 twips. The result is (6030
            // + 6765 - 10590) / 2 = 1102.5 twips.
            const float aLeft = ((5970.0f + 60) + (6705.0f + 60) - (10530.0f + 60)) / 2;
            QTRY_COMPARE(a.frameGeometry().topLeft(),
                         QPoint(Twips::toPixels(aLeft), Twips::toPixels(mainTop + 600)));
            QTRY_COMPARE(b.frameGeometry().topLeft(), QPoint(Twips::toPixels(aLeft + 6705 + 60),
                                                             Twips::toPixels(mainTop + 600)));
        };
        showChartsAndCheck();
        // Kept to show below that further commands reuse these same two windows.
        frmHelpChartA* a = Forms::existing<frmHelpChartA>();
        frmHelpChartB* b = Forms::existing<frmHelpChartB>();
        showChartsAndCheck();
        const QPoint aPlace = a->frameGeometry().topLeft();
        // QRect::right is the last column inside the rect, hence the + 1 for a neighbour that
        // touches without a gap.
        QCOMPARE(b->frameGeometry().left(), a->frameGeometry().right() + 1);
        QCOMPARE(b->frameGeometry().top(), aPlace.y());

        // Wherever main stands across, the charts open at the same place; F1 moves them back.
        main.move(400, 80);
        a->move(5, 5);
        b->move(600, 300);
        showChartsAndCheck();
        QCOMPARE(Forms::existing<frmHelpChartA>(), a);
        QCOMPARE(Forms::existing<frmHelpChartB>(), b);
        QCOMPARE(a->frameGeometry().topLeft(), aPlace);

        // Only the top follows the main window.
        main.move(400, 200);
        showChartsAndCheck();
        // Main went down from 80 to 200, so the charts follow by 120 pixels.
        QCOMPARE(a->frameGeometry().topLeft(), aPlace + QPoint(0, 120));

        // A closed chart is created afresh by the next command.
        QPointer<frmHelpChartA> closed = a;
        a->close();
        // The form is forgotten as soon as it closes, while the object itself goes with the
        // deferred delete that the next line carries out; the QPointer then reads null.
        QCOMPARE(Forms::existing<frmHelpChartA>(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(closed.isNull());
        showChartsAndCheck();
    }
};

QTEST_MAIN(tst_charts)
#include "tst_charts.moc"
