/*
 * Checks the colours that a LedShape paints by grabbing the widget and reading single pixels: the
 * centre for the fill, a corner for the background around the circle. Each row gets a new parent
 * with a known Window colour and a 12 x 12 LED on it.
 */
#include "windows/toolkit/LedShape.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace {

const QColor Dim(0x00, 0x80, 0x00);
const QColor Bright(0x00, 0xFF, 0x00);
const QColor Face(0xC0, 0xC0, 0xC0);

QColor pixel(LedShape& led, QPoint at) {
    return led.grab().toImage().pixelColor(at);
}

QColor centre(LedShape& led) {
    return pixel(led, QPoint(led.width() / 2, led.height() / 2));
}

} // namespace

class TestLedShape : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_parent = std::make_unique<QWidget>();
        QPalette palette = m_parent->palette();
        palette.setColor(QPalette::Window, Face);
        m_parent->setPalette(palette);
        // Owned by the parent, so cleanup() deletes both through m_parent.
        m_led = new LedShape(Dim, m_parent.get());
        m_led->setGeometry(10, 10, 12, 12);
    }
    void cleanup() { m_parent.reset(); }

    void fillFollowsEachColourChange_data() {
        QTest::addColumn<QList<QColor>>("fills");
        QTest::newRow("a flash: bright, then dim") << QList<QColor>{Bright, Dim};
        QTest::newRow("two flashes") << QList<QColor>{Bright, Dim, Bright, Dim};
        QTest::newRow("a colour it never had") << QList<QColor>{QColor(0x80, 0x80, 0x00)};
    }
    void fillFollowsEachColourChange() {
        QFETCH(QList<QColor>, fills);
        for (const QColor& fill : fills) {
            m_led->setBackColor(fill);
            // grab() paints at once, so no event loop has to run between two colours.
            QCOMPARE(centre(*m_led), fill);
            QCOMPARE(pixel(*m_led, QPoint(0, 0)), Face);
        }
    }

    void backgroundFollowsThePalette() {
        m_led->setBackColor(Bright);
        // Painted once before the palette changes, so a picture kept from this moment would show
        // up below as a stale background.
        QCOMPARE(pixel(*m_led, QPoint(0, 0)), Face);
        QPalette palette = m_parent->palette();
        palette.setColor(QPalette::Window, Qt::red);
        m_parent->setPalette(palette);
        QCOMPARE(pixel(*m_led, QPoint(0, 0)), QColor(Qt::red));
        QCOMPARE(centre(*m_led), Bright);
    }

    void pictureFollowsTheSize() {
        m_led->setBackColor(Bright);
        // Draws the small circle first. After the resize, 17,17 is about 7 pixels from the new
        // centre, well within the radius of 12.
        QCOMPARE(centre(*m_led), Bright);
        m_led->resize(24, 24);
        // Inside the larger circle, outside the square the smaller one was drawn in.
        QCOMPARE(pixel(*m_led, QPoint(17, 17)), Bright);
        QCOMPARE(pixel(*m_led, QPoint(23, 0)), Face);
    }

private:
    std::unique_ptr<QWidget> m_parent;
    LedShape* m_led = nullptr;
};

QTEST_MAIN(TestLedShape)
#include "tst_ledshape.moc"
