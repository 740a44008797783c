/*
 * Checks the HEX quick keys window: its look, the byte that each of its 256 keys adds, its
 * keyboard use and the place it takes over the main window. A key press goes through the real
 * window into the global modGlobalVars::StringToSend, and the front end behind modGlobalVars::Ui,
 * here mostly a recording fake, gets the text and the byte count. Windows are reached through the
 * Forms registry, so a test and the code it calls see the same instance. These globals and forms
 * outlive a test, which is why init() and cleanup() bracket each one.
 */
#include "support/FakeFrontend.h"

#include "serial/modGlobalVars.h"
#include "windows/frmHEXQuickKeys.h"
#include "windows/frmMain.h"
#include "windows/modDockingCalls.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/Twips.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

using modDockingCalls::FrameOf;

class tst_hexkeys : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowAsDesigned();
    void keys_data();
    void keys();
    void placementArithmetic_data();
    void placementArithmetic();
    void placedOverTheMainWindow_data();
    void placedOverTheMainWindow();
    void allKeysAddTheirBytesInOrder();
    void repeatedKeyKeepsThePadOpen();
    void tabOrderRunsThroughTheKeys();
    void addHexBytesOpensThePadOverTheMainWindow();
    void hasNoIcon();
    void enterAddsTheFocusedKey();

private:
    FakeFrontend m_ui;
};

// Runs before each data row. Assigning a new fake drops the captions recorded by the previous row,
// and the emptied buffer lets keys() expect exactly one byte.
void tst_hexkeys::init() {
    m_ui = FakeFrontend();
    modGlobalVars::Ui = &m_ui;
    modGlobalVars::StringToSend.clear();
}

// The windows go while Ui still points at the fake. Deferred deletions normally wait for an event
// loop, so they are carried out here by hand, before the next row starts.
void tst_hexkeys::cleanup() {
    Forms::unload<frmHEXQuickKeys>();
    Forms::unload<frmMain>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    modGlobalVars::Ui = nullptr;
}

void tst_hexkeys::windowAsDesigned() {
    const frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();

    QCOMPARE(keypad.windowTitle(), QStringLiteral("HEX VALUES Quick Keys"));
    // There are 15 twips to a pixel, so 6915 x 4215 is a client area of 461 x 281 pixels.
    QCOMPARE(keypad.size(), Twips::size(6915, 4215));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    QCOMPARE(keypad.minimumSize(), keypad.maximumSize());
    QCOMPARE(keypad.windowType(), Qt::Tool);
    QVERIFY(keypad.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(
        !(keypad.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!keypad.parentWidget());
    QVERIFY(keypad.font().bold());
    QCOMPARE(keypad.Frame1()->geometry(), Twips::rect(0, 0, 6915, 4215));
    QVERIFY(keypad.Frame1()->title().isEmpty());
    // Qt passes a window's font on to its children, so the frame needs a font of its own to escape
    // the bold one.
    QVERIFY(!keypad.Frame1()->font().bold());
    QCOMPARE(keypad.Frame1()->findChildren<QPushButton*>().size(), 256);
}

void tst_hexkeys::keys_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");

    // The keys run down the columns: column = index / 16, row = index % 16, left = 120 + 420 *
    // column, top = 240 + 240 * row. Index 58 (3A) is column 3, row 10, which gives left 1380 and
    // top 2640.
    QTest::newRow("00, top left") << 0 << "00" << 120 << 240;
    QTest::newRow("01, under it") << 1 << "01" << 120 << 480;
    QTest::newRow("0F, bottom left") << 15 << "0F" << 120 << 3840;
    QTest::newRow("10, second column") << 16 << "10" << 540 << 240;
    QTest::newRow("3A, column 3 row 10") << 58 << "3A" << 1380 << 2640;
    QTest::newRow("41, the letter A") << 65 << "41" << 1800 << 480;
    QTest::newRow("A5") << 165 << "A5" << 4320 << 1440;
    QTest::newRow("F0, top right") << 240 << "F0" << 6420 << 240;
    QTest::newRow("FF, bottom right") << 255 << "FF" << 6420 << 3840;
}

void tst_hexkeys::keys() {
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(int, left);
    QFETCH(int, top);
    frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();
    keypad.show();
    QPushButton* key = keypad.cmdHEXValueInsert(index);

    QCOMPARE(key->text(), caption);
    QCOMPARE(key->parentWidget(), keypad.Frame1());
    QCOMPARE(key->geometry(), Twips::rect(left, top, 375, 255));
    QTest::mouseClick(key, Qt::LeftButton);

    // Built from a count and a character, so index 0 gives one NUL byte where a C string would
    // give an empty array.
    QCOMPARE(modGlobalVars::StringToSend, QByteArray(1, static_cast<char>(index)));
    QCOMPARE(m_ui.byteCountCaption, QStringLiteral("Bytes:  1"));
    QVERIFY(keypad.isVisible());
}

void tst_hexkeys::placementArithmetic_data() {
    QTest::addColumn<QRectF>("main");
    QTest::addColumn<QRectF>("keypad");
    QTest::addColumn<QPointF>("place");

    // The place is x = main.x + (main.width - keypad.width) / 2 and y = main.y + 0.55 *
    // main.height. Here that is 1000 + 3000 / 2 = 2500 and 500 + 3300 = 3800. The keypad's own
    // position plays no part, as the next row shows with 9000,9000.
    QTest::newRow("1000,500 10000x6000, keypad 7000 wide")
        << QRectF(1000, 500, 10000, 6000) << QRectF(0, 0, 7000, 4500) << QPointF(2500, 3800);
    QTest::newRow("the main window's size, centred")
        << QRectF(1785, 1515, 10530, 6120) << QRectF(9000, 9000, 6915, 4545)
        << QPointF(3592.5, 4881);
    QTest::newRow("at the origin")
        << QRectF(0, 0, 10530, 6120) << QRectF(0, 0, 6915, 4545) << QPointF(1807.5, 3366);
    // Centring a wider keypad gives a negative x, 300 - 4000 / 2 = -1700, and the arithmetic does
    // not clamp it to the screen.
    QTest::newRow("keypad wider than main")
        << QRectF(300, 300, 3000, 1000) << QRectF(0, 0, 7000, 4500) << QPointF(-1700, 850);
}

void tst_hexkeys::placementArithmetic() {
    QFETCH(QRectF, main);
    QFETCH(QRectF, keypad);
    QFETCH(QPointF, place);

    QCOMPARE(modDockingCalls::HexQuickKeysPlace(main, keypad), place);
}

void tst_hexkeys::placedOverTheMainWindow_data() {
    QTest::addColumn<QRect>("main");

    QTest::newRow("main at 1005,495, 10005x6000") << Twips::rect(1005, 495, 10005, 6000);
    QTest::newRow("main at the origin, 10530x5235") << Twips::rect(0, 0, 10530, 5235);
    // The offscreen platform shifts a window whose frame lies left of the screen by its frame,
    // so the keypad itself stays on the screen here.
    QTest::newRow("main off the screen's left edge") << Twips::rect(-1350, 300, 10530, 5235);
}

void tst_hexkeys::placedOverTheMainWindow() {
    QFETCH(QRect, main);
    QWidget standIn;
    standIn.setGeometry(main);
    standIn.show();
    QVERIFY(QTest::qWaitForWindowExposed(&standIn));
    QCoreApplication::processEvents();
    // Where the keypad belongs, from the stand-in's frame as Qt reports it and the keypad's
    // table size with the offscreen platform's frame of 2 pixels a side.
    const auto expectedPlace = [&] {
        const QRect frame = standIn.frameGeometry();
        const QRectF m(Twips::fromPixels(frame.x()), Twips::fromPixels(frame.y()),
                       Twips::fromPixels(frame.width()), Twips::fromPixels(frame.height()));
        return QPoint(Twips::toPixels(m.x() + (m.width() - (6915 + 60)) / 2),
                      Twips::toPixels(m.y() + m.height() * 0.55));
    };
    const auto frameTopLeft = [](const QWidget& w) { return w.frameGeometry().topLeft(); };

    modDockingCalls::ShowHexQuickKeys(standIn);
    frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();

    QVERIFY(keypad.isVisible());
    QVERIFY(!keypad.parentWidget());
    // Placed again once the platform has framed it.
    QTRY_COMPARE(frameTopLeft(keypad), expectedPlace());

    // Dragged away, it comes back at the next click; it is not created twice.
    Forms::Move(keypad, 150, 150);
    // With the main window moved as well, the first place is out of date, so the second call has
    // to work it out again. The keypad must not follow by itself: 150 twips are 10 pixels, and it
    // is still at 10,10.
    standIn.move(standIn.pos() + QPoint(40, 30));
    QCOMPARE(frameTopLeft(keypad), QPoint(10, 10));
    modDockingCalls::ShowHexQuickKeys(standIn);

    QCOMPARE(&Forms::instance<frmHEXQuickKeys>(), &keypad);
    // Compared without a retry: the window already has its frame, so it must be in place when the
    // call returns.
    QCOMPARE(frameTopLeft(keypad), expectedPlace());
    QVERIFY(keypad.isVisible());
}

void tst_hexkeys::allKeysAddTheirBytesInOrder() {
    frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();
    keypad.show();
    QByteArray expected;

    for (int i = 0; i < 256; ++i) {
        QTest::mouseClick(keypad.cmdHEXValueInsert(i), Qt::LeftButton);
        expected.append(static_cast<char>(i));
        QCOMPARE(modGlobalVars::StringToSend.size(), i + 1);
    }

    QCOMPARE(modGlobalVars::StringToSend, expected);
    QCOMPARE(m_ui.byteCountCaption, QStringLiteral("Bytes:  256"));
    // The first and last bytes appear in the text as the four characters \x00 and \xFF, while 01,
    // 02, FD and FE stand there as themselves.
    QVERIFY(m_ui.stringToSendText.startsWith("\\x00\x01\x02"));
    QVERIFY(m_ui.stringToSendText.endsWith("\xFD\xFE\\xFF"));
    QVERIFY(keypad.isVisible());
}

void tst_hexkeys::repeatedKeyKeepsThePadOpen() {
    frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();
    keypad.show();

    for (int i = 0; i < 16; ++i)
        QTest::mouseClick(keypad.cmdHEXValueInsert(0x41), Qt::LeftButton);

    QCOMPARE(modGlobalVars::StringToSend, QByteArray(16, 'A'));
    QVERIFY(keypad.isVisible());
}

void tst_hexkeys::tabOrderRunsThroughTheKeys() {
    frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();
    keypad.show();
    QApplication::setActiveWindow(&keypad);
    QVERIFY(QTest::qWaitForWindowActive(&keypad));
    QCOMPARE(keypad.Frame1()->nextInFocusChain(), keypad.cmdHEXValueInsert(0));
    keypad.cmdHEXValueInsert(0)->setFocus();

    // Starts at key 1 because key 0 was given the focus directly; 255 Tabs then lead to key FF.
    for (int i = 1; i < 256; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), keypad.cmdHEXValueInsert(i));
    }
    // Space presses the key that has the focus. A single FF in the buffer also shows that the Tabs
    // on the way added nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);

    QCOMPARE(modGlobalVars::StringToSend, QByteArray(1, '\xFF'));
}

void tst_hexkeys::addHexBytesOpensThePadOverTheMainWindow() {
    // Set before the main window is created, so that it finds these paths in the environment. They
    // stay set for the rest of the process.
    for (int n = 1; n <= 6; ++n)
        qputenv(QByteArray("QUILLON_COM") + QByteArray::number(n), "/nonexistent/quillon-com");
    frmMain& main = Forms::instance<frmMain>();
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    Forms::Move(main, 1200, 900);
    // The table's client area, the menu bar above it and the platform's frame of 2 pixels a side.
    const QRectF mainFrame(1200, 900, 10530 + 60,
                           5235 + 60 + Twips::fromPixels(main.menuBar()->height()));

    QTest::mouseClick(main.button(QStringLiteral("cmdAddHexValues")), Qt::LeftButton);

    frmHEXQuickKeys* keypad = Forms::existing<frmHEXQuickKeys>();
    QVERIFY(keypad);
    QVERIFY(keypad->isVisible());
    QVERIFY(!keypad->parentWidget());
    // The expected value goes to whole pixels and back, since a window cannot stand between two.
    // Here x is 1200 + (10590 - 6975) / 2 = 3007.5 twips, or 200.5 pixels.
    QTRY_COMPARE(Forms::Left(*keypad), Twips::fromPixels(Twips::toPixels(
                                           mainFrame.x() + (mainFrame.width() - (6915 + 60)) / 2)));
    QTRY_COMPARE(Forms::Top(*keypad),
                 Twips::fromPixels(Twips::toPixels(mainFrame.y() + mainFrame.height() * 0.55)));

    QTest::mouseClick(keypad->cmdHEXValueInsert(0x3A), Qt::LeftButton);
    QCOMPARE(modGlobalVars::StringToSend, QByteArray(":"));
    // Read from the main window's own label, not from the fake, so this covers the way from the
    // key to the screen.
    QCOMPARE(main.lblByteCount()->text(), QStringLiteral("Bytes:  1"));
}

// The window names a blank picture of its own, so the program's icon never shows on it.
void tst_hexkeys::hasNoIcon() {
    // A window without an icon reports the application's icon, so one is set here to make the
    // difference visible.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    const frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();
    const QImage icon = keypad.windowIcon().pixmap(16, 16).toImage();

    // A picture must exist, and each of its pixels must be fully transparent. Without this check
    // an empty image would pass the loops below untested.
    QVERIFY(!icon.isNull());
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x)
            QCOMPARE(qAlpha(icon.pixel(x, y)), 0);
    }
}

void tst_hexkeys::enterAddsTheFocusedKey() {
    frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();
    keypad.show();
    QApplication::setActiveWindow(&keypad);
    QVERIFY(QTest::qWaitForWindowActive(&keypad));
    keypad.cmdHEXValueInsert(0x0D)->setFocus();

    // Return and the number pad's Enter are different key codes in Qt, and both must press the
    // focused key. QPushButton by itself answers them only when it is a default or auto-default
    // button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);

    QCOMPARE(modGlobalVars::StringToSend, QByteArray("\r\r"));
}

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(tst_hexkeys)
#include "tst_hexkeys.moc"
