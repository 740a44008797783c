#include "support/PtyPair.h"

#include "windows/frmAbout.h"
#include "windows/frmHexRx.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/frmPassHexRx.h"
#include "windows/frmPassThruRx.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LedShape.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Program.h"
#include "windows/toolkit/StatusPane.h"

#include "serial/modGlobalVars.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace {

struct Box {
    QString text;
    QString title;
    QString informative;
};

void mapPort(int n, const QString& path) {
    qputenv(QStringLiteral("QUILLON_COM%1").arg(n).toLatin1().constData(), path.toLocal8Bit());
}

} // namespace

class tst_frmMain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Quillon")); }

    void init() {
        for (int n = 1; n <= 6; ++n)
            mapPort(n, QStringLiteral("/nonexistent/quillon-com%1").arg(n));
        m_device = std::make_unique<PtyPair>();
        m_passDevice = std::make_unique<PtyPair>();
        mapPort(1, m_device->slavePath());
        mapPort(2, m_passDevice->slavePath());
        m_boxes.clear();
        MessageBox::setHandler(
            [this](const QString& text, const QString& title, const QString& informative) {
                m_boxes.push_back({text, title, informative});
            });
        m_ended = 0;
        Program::setHandler([this] { ++m_ended; });
        modGlobalVars::StringToSend.clear();
        modGlobalVars::MainPortLog().clear();
        modGlobalVars::PassPortLog().clear();

        m_main = &Forms::instance<frmMain>();
        m_main->show();
        m_main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_main));
    }
    void cleanup() {
        trigger("menComm_Close");
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        Forms::unload<frmOptions>();
        delete m_main;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_device.reset();
        m_passDevice.reset();
    }

    void rightAfterStart() {
        QVERIFY(!m_main->chkViewHexWindow()->isChecked());
        QVERIFY(!m_main->chkViewPassthruData()->isChecked());
        QVERIFY(!m_main->chkViewPassthruData()->isEnabled());
        QVERIFY(Forms::existing<frmHexRx>() && !Forms::existing<frmHexRx>()->isVisible());
        QVERIFY(Forms::existing<frmPassThruRx>() && !Forms::existing<frmPassThruRx>()->isVisible());
        QVERIFY(Forms::existing<frmPassHexRx>() && !Forms::existing<frmPassHexRx>()->isVisible());
        for (int i = 0; i < 4; ++i)
            QVERIFY(!m_main->led(i)->isVisible());
        QCOMPARE(m_main->statusPane()->text(),
                 QStringLiteral("COM1:9600,N,8,1    No Flow Control\tPort Closed\tPass: Off"));
        QCOMPARE(m_main->lblByteCount()->text(), QStringLiteral("Bytes:  "));
        QCOMPARE(m_main->windowTitle(), QStringLiteral("Quillon v1.0 By Oskarn"));
        QCOMPARE(m_main->minimumSize(), m_main->maximumSize());
        QVERIFY(!(m_main->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(m_main->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void menusAndShortcuts() {
        QStringList titles;
        for (QAction* menu : m_main->menuBar()->actions())
            titles << menu->text();
        QCOMPARE(titles, (QStringList{"&File", "&Communications", "&Help"}));
        const QList<QAction*> help = m_main->menuBar()->actions().at(2)->menu()->actions();
        QCOMPARE(help.size(), 2);
        QCOMPARE(help[0]->text(), QStringLiteral("ASCII/HEX/DEC Chart..."));
        QCOMPARE(help[1]->text(), QStringLiteral("About Quillon"));
        QCOMPARE(m_main->menuItem("menFile_Exit")->text(), QStringLiteral("E&x&it"));
        QCOMPARE(m_main->menuItem("menComm_Settings")->shortcut(), QKeySequence(Qt::Key_F9));
        QCOMPARE(m_main->menuItem("menComm_Open")->shortcut(), QKeySequence(Qt::Key_F11));
        QCOMPARE(m_main->menuItem("menComm_Close")->shortcut(), QKeySequence(Qt::Key_F12));
        QCOMPARE(m_main->menuItem("menHelp_Chart")->shortcut(), QKeySequence(Qt::Key_F1));
        QVERIFY(m_main->menuItem("menHelp_About")->shortcut().isEmpty());

        QTest::keyClick(m_main, Qt::Key_F11);
        QVERIFY(modGlobalVars::MSComm1->PortOpen());
        QTest::keyClick(m_main, Qt::Key_F12);
        QVERIFY(!modGlobalVars::MSComm1->PortOpen());
    }

    void sendAndReceiveThroughTheWindows() {
        QTest::keyClicks(m_main->txtASCIIValueEntry(), QStringLiteral("AT"));
        click("cmdAddASCIIByte");
        click("cmdHexCR");
        QCOMPARE(m_main->lblByteCount()->text(), QStringLiteral("Bytes:  3"));
        QCOMPARE(m_main->stringToSendText(), QByteArray("AT\r"));
        QCOMPARE(m_main->txtASCIIValueEntry()->text(), QStringLiteral("AT"));

        trigger("menComm_Open");
        QVERIFY(m_boxes.empty());
        QVERIFY(m_main->ledMainPortTxActivity()->isVisible());
        click("cmdSendString");
        QCOMPARE(m_device->readExactly(3, 3000), QByteArray("AT\r"));

        QVERIFY(m_device->writeAll("OK\r\n"));
        QTRY_COMPARE(m_main->txtReceiveData()->text(), QStringLiteral("OK\r\n"));
        QCOMPARE(Forms::instance<frmHexRx>().txtHexReceive()->text(),
                 QStringLiteral("4F,4B,0D,0A,"));

        QTest::keyClick(m_main, Qt::Key_F9);
        QCOMPARE(m_boxes.size(), std::size_t(1));
        QCOMPARE(m_boxes[0].text, QStringLiteral("You currently have the Port Opened!  You must "
                                                 "close the port before changing the "
                                                 "configuration."));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Port Is Currently Opened..."));
        QVERIFY(!Forms::existing<frmOptions>() || !Forms::existing<frmOptions>()->isVisible());

        QTest::keyClick(m_main, Qt::Key_F12);
        QTest::keyClick(m_main, Qt::Key_F9);
        frmOptions* dialog = Forms::existing<frmOptions>();
        QVERIFY(dialog && dialog->isVisible());
        dialog->optSelectReplicatePortNum(2)->click();
        dialog->cmdOK()->click();
        QVERIFY(m_main->chkViewPassthruData()->isEnabled());
        QVERIFY(m_main->statusPane()->text().endsWith(QStringLiteral("\tPass: COM2")));

        QTest::keyClick(m_main, Qt::Key_F11);
        QVERIFY(m_boxes.size() == 1);
        QVERIFY(modGlobalVars::MSComm2->PortOpen());
        QByteArray everyByte;
        for (int v = 0; v < 256; ++v)
            everyByte.append(static_cast<char>(v));
        QVERIFY(m_device->writeAll(everyByte));
        QVERIFY(m_passDevice->writeAll("from the far side"));
        QCOMPARE(readWhileTicking(*m_passDevice, 256), everyByte);
        QCOMPARE(readWhileTicking(*m_device, 17), QByteArray("from the far side"));
        QTRY_COMPARE(Forms::instance<frmPassThruRx>().txtPassthruRx()->text(),
                     QStringLiteral("from the far side"));
    }

    void sendMessagesComeInTheirOrder() {
        click("cmdSendString");
        click("cmdAddCharCode");
        QCOMPARE(m_boxes.size(), std::size_t(1));
        QCOMPARE(m_boxes[0].text,
                 QStringLiteral("The com port is not open...you must open the port first!"));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Quillon"));
        QCOMPARE(m_main->lblByteCount()->text(), QStringLiteral("Bytes:  "));
    }

    void openErrorSaysWhy() {
        mapPort(1, QStringLiteral("/nonexistent/quillon-com1"));
        trigger("menComm_Open");
        QCOMPARE(m_boxes.size(), std::size_t(1));
        QCOMPARE(m_boxes[0].text, QStringLiteral("Error Opening the Port!"));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Comm Error"));
        QVERIFY2(m_boxes[0].informative.contains(QStringLiteral("/nonexistent/quillon-com1")),
                 qPrintable(m_boxes[0].informative));
    }

    void closingTheWindowEndsLikeExit() {
        trigger("menComm_Open");
        QVERIFY(modGlobalVars::MSComm1->PortOpen());
        m_main->close();
        QCOMPARE(m_ended, 1);
        QVERIFY(!modGlobalVars::MSComm1->PortOpen());
        m_main->show();
        trigger("menComm_Open");
        trigger("menFile_Exit");
        QCOMPARE(m_ended, 2);
        QVERIFY(!modGlobalVars::MSComm1->PortOpen());
    }

    // Exit and About have no shortcut; their menus open with Alt and the access key.
    void menusOpenFromTheKeyboard() {
        QMenu* help = m_main->menuBar()->actions().at(2)->menu();
        QTest::keyClick(m_main, Qt::Key_H, Qt::AltModifier);
        QTRY_VERIFY(help->isVisible());
        QTest::keyClick(help, Qt::Key_Down);
        QTest::keyClick(help, Qt::Key_Return);
        QTRY_VERIFY(Forms::existing<frmAbout>() && Forms::existing<frmAbout>()->isVisible());
        Forms::unload<frmAbout>();

        QMenu* file = m_main->menuBar()->actions().at(0)->menu();
        QTest::keyClick(m_main, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(file->isVisible());
        QTest::keyClick(file, Qt::Key_Return);
        QTRY_COMPARE(m_ended, 1);
    }

    // Every button takes the keyboard focus, so the window works without a mouse.
    void everyButtonTakesTheFocus() {
        for (QPushButton* button : m_main->findChildren<QPushButton*>())
            QVERIFY2(button->focusPolicy() & Qt::TabFocus, qPrintable(button->objectName()));
        QCOMPARE(m_main->findChildren<QPushButton*>().size(), 13);
    }

private:
    // The relay runs on the window's timers, so the event loop must turn while the far end
    // waits for its bytes.
    static QByteArray readWhileTicking(PtyPair& device, qsizetype count) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && clock.elapsed() < 5000) {
            QTest::qWait(5);
            got += device.readAvailable(0);
        }
        return got;
    }

    void click(const char* name) { m_main->button(QString::fromLatin1(name))->click(); }
    void trigger(const char* name) { m_main->menuItem(QString::fromLatin1(name))->trigger(); }

    frmMain* m_main = nullptr;
    std::unique_ptr<PtyPair> m_device;
    std::unique_ptr<PtyPair> m_passDevice;
    std::vector<Box> m_boxes;
    int m_ended = 0;
};

QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
