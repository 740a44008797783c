/*
 * Drives the main window of a serial terminal with key presses, clicks and menu actions, and
 * checks the window, its helper forms and the bytes that reach the far ends of two
 * pseudo-terminals. Qt Test runs init and cleanup around each test function and each data row, so
 * a test starts with a new window and emptied logs. Message boxes and the program's end go to
 * handlers that fill m_boxes and m_ended, which the tests then read. Once a pass-through port is
 * chosen, bytes written to m_device must come out at m_passDevice, and the other way round.
 */
#include "support/PortMapping.h"
#include "support/PtyPair.h"

#include "windows/frmAbout.h"
#include "windows/frmFind.h"
#include "windows/frmHexRx.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/frmPassHexRx.h"
#include "windows/frmPassThruRx.h"
#include "windows/toolkit/FileDialog.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LedShape.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Program.h"
#include "windows/toolkit/StatusPane.h"

#include "serial/modGlobalVars.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTest>

#include <memory>

namespace {

// One message box as the handler set in init receives it, so that a test can check the wording as
// well as the number of boxes.
struct Box {
    QString text;
    QString title;
    QString informative;
};

// A row of the layout table: place and size in twips, relative to the parent's client area.
struct Row {
    // Object name of the parent control; an empty string stands for the window's client area.
    const char* parent;
    int left, top, width, height;
    const char* caption;
    // Null means that layout() skips the font checks, so points, bold and italic of that row go
    // unused.
    const char* family;
    double points;
    bool bold, italic;
    const char* tip;
};

// Pixels from twips, 15 to a pixel, halves up.
int px(int twips) {
    // Adding half the divisor before the whole-number division does the rounding: 175 twips give
    // 365 / 30 = 12, where 175 / 15 is 11.67. This holds for values from zero up, because C++
    // division cuts towards zero.
    return (twips * 2 + 15) / 30;
}

// Tries the three Qt base classes that carry a caption; check boxes and push buttons both match
// QAbstractButton. A control of another kind, such as a line edit, gives a null string, which
// compares equal to the empty caption in its row.
QString captionOf(const QWidget* control) {
    if (const auto* frame = qobject_cast<const QGroupBox*>(control))
        return frame->title();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    return {};
}

} // namespace

// QTest stores table cells as QVariant, which needs Row to be a known metatype. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Row)

class tst_frmMain : public QObject {
    Q_OBJECT

private slots:
    // Runs once, ahead of the first init. Without it Qt would take the name of the test executable
    // as the application name.
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Quillon")); }

    // Order matters here: the ports are mapped, the handlers set and the shared buffers emptied
    // before the window is fetched, so nothing the window does at its start meets leftovers of the
    // previous test.
    void init() {
        mapDevices(m_device, m_passDevice);
        m_boxes.clear();
        // Boxes are appended in the order in which they are raised, so m_boxes[0] is the first one
        // since init.
        MessageBox::setHandler(
            [this](const QString& text, const QString& title, const QString& informative) {
                m_boxes.push_back({text, title, informative});
            });
        m_ended = 0;
        Program::setHandler([this] { ++m_ended; });
        // These buffers do not belong to the window and would carry one test's bytes into the
        // next, for example into the byte count that rightAfterStart expects to be blank.
        modGlobalVars::StringToSend.clear();
        modGlobalVars::MainPortLog().clear();
        modGlobalVars::PassPortLog().clear();

        m_main = &Forms::instance<frmMain>();
        m_main->show();
        m_main->activateWindow();
        // Qt matches window shortcuts such as F9 and F11, and reports hasFocus(), only for the
        // active window, so the tests must not begin before activation is done.
        QVERIFY(QTest::qWaitForWindowActive(m_main));
    }
    // Takes things down in the reverse sense of init: the port is closed while the window and its
    // menu still exist, then the forms go, and the devices last.
    void cleanup() {
        trigger("menComm_Close");
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        Forms::unload<frmOptions>();
        delete m_main;
        // Deletions requested with deleteLater() wait for the event loop; sending them here
        // finishes them before the next init builds its window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_device.reset();
        m_passDevice.reset();
    }

    // Checks the state before any input: the helper forms already exist but are hidden, the four
    // LEDs are hidden, and the pass-through view cannot be ticked while no pass-through port is
    // chosen.
    void rightAfterStart() {
        QVERIFY(!m_main->chkViewHexWindow()->isChecked());
        QVERIFY(!m_main->chkViewPassthruData()->isChecked());
        QVERIFY(!m_main->chkViewPassthruData()->isEnabled());
        QVERIFY(Forms::existing<frmHexRx>() && !Forms::existing<frmHexRx>()->isVisible());
        QVERIFY(Forms::existing<frmPassThruRx>() && !Forms::existing<frmPassThruRx>()->isVisible());
        QVERIFY(Forms::existing<frmPassHexRx>() && !Forms::existing<frmPassHexRx>()->isVisible());
        for (int i = 0; i < 4; ++i)
            QVERIFY(!m_main->led(i)->isVisible());
        // Tabs part the fields of the status text; other tests rely on this when they look for an
        // ending such as "\tPass: COM2".
        QCOMPARE(m_main->statusPane()->text(),
                 QStringLiteral("COM1:9600,N,8,1    No Flow Control\tPort Closed\tPass: Off"));
        // With no bytes to send the label shows no number at all, not a zero.
        QCOMPARE(m_main->lblByteCount()->text(), QStringLiteral("Bytes:  "));
        QCOMPARE(m_main->windowTitle(), QStringLiteral("Quillon v1.0 By Oskarn"));
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        QCOMPARE(m_main->minimumSize(), m_main->maximumSize());
        QVERIFY(!(m_main->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(m_main->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    // Checks captions and shortcuts first as properties, then presses F11 and F12 to prove that
    // the keys really reach the actions and change the port's state.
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

    // The File menu's items after Exit: each log's Save As and Find, whose access keys and
    // shortcut take nothing that the other menus use.
    void fileMenuSavesAndFinds() {
        QMenu* file = m_main->menuBar()->actions().at(0)->menu();
        QStringList captions;
        for (QAction* item : file->actions())
            captions << (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(
            captions,
            (QStringList{"E&x&it", "-", "Save &Receive Data As...",
                         "Save Receive Data (H&ex format) As...", "Save &Pass-thru Port Data As...",
                         "Save Passthru &Data (Hex Format) As...", "-", "Fi&nd..."}));
        // The first three letters are the access keys of the menu bar; x and i come from "E&x&it",
        // which marks two letters. Exit is therefore already counted, and the loop below skips it
        // with mid(1).
        QSet<QChar> taken{u'f', u'c', u'h', u'x', u'i'};
        for (const QString& caption : std::as_const(captions).mid(1)) {
            // Separators were recorded as "-" and have no mark. The remaining captions add r, e,
            // p, d and n in turn, and a repeated letter would fail with its caption as the
            // message.
            const qsizetype mark = caption.indexOf(u'&');
            if (mark < 0)
                continue;
            const QChar key = caption.at(mark + 1).toLower();
            QVERIFY2(!taken.contains(key), qPrintable(caption));
            taken.insert(key);
        }
        QAction* find = m_main->menuItem("menFile_Find");
        QCOMPARE(find->shortcut(), QKeySequence(QKeySequence::Find));
        // The application-wide context lets Find answer from the helper forms too, not just while
        // the main window is active.
        QCOMPARE(find->shortcutContext(), Qt::ApplicationShortcut);
        for (const char* name : {"menFile_SaveReceiveData", "menFile_SaveHexReceiveData",
                                 "menFile_SavePassthruData", "menFile_SavePassHexData"})
            QVERIFY2(m_main->menuItem(name)->shortcut().isEmpty(), name);

        QStringList suggested;
        // Stands in for the save dialog: it keeps the file name part of each suggestion and
        // returns a null string as the chosen path. The entries follow the order in which the four
        // actions are triggered below.
        FileDialog::setHandler([&suggested](QWidget*, const QString&, const QString& name,
                                            const QStringList&, QString*) {
            suggested << QFileInfo(name).fileName();
            return QString();
        });
        for (const char* name : {"menFile_SaveReceiveData", "menFile_SaveHexReceiveData",
                                 "menFile_SavePassthruData", "menFile_SavePassHexData"})
            trigger(name);
        // The handler holds a reference to the local list, so it must be gone before the function
        // ends. It is removed ahead of the next check because a failing QCOMPARE returns at once.
        FileDialog::setHandler({});
        QCOMPARE(suggested.size(), 4);
        // The digits differ from run to run, so the pattern fixes just their number: eight, a
        // hyphen and six more between the port name and the extension.
        QVERIFY2(QRegularExpression(QStringLiteral("^quillon-COM1-\\d{8}-\\d{6}\\.txt$"))
                     .match(suggested[0])
                     .hasMatch(),
                 qPrintable(suggested[0]));
        QVERIFY2(suggested[1].startsWith(u"quillon-COM1-") && suggested[1].endsWith(u"-hex.txt"),
                 qPrintable(suggested[1]));
        QVERIFY2(suggested[2].startsWith(u"quillon-passthru-") &&
                     !suggested[2].endsWith(u"-hex.txt"),
                 qPrintable(suggested[2]));
        QVERIFY2(suggested[3].startsWith(u"quillon-passthru-") &&
                     suggested[3].endsWith(u"-hex.txt"),
                 qPrintable(suggested[3]));

        QTest::keyClick(m_main, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(Forms::existing<frmFind>() && Forms::existing<frmFind>()->isVisible());
        // cleanup unloads frmOptions and deletes the main window, but for this form it would do no
        // more than hide it.
        Forms::unload<frmFind>();
    }

    // Follows one session from start to end: build a string, send it, receive an answer, meet the
    // refusal to change settings on an open port, choose a pass-through port, and relay bytes both
    // ways.
    void sendAndReceiveThroughTheWindows() {
        QTest::keyClicks(m_main->txtASCIIValueEntry(), QStringLiteral("AT"));
        click("cmdAddASCIIByte");
        click("cmdHexCR");
        // Two letters from the entry box and one carriage return make three bytes.
        QCOMPARE(m_main->lblByteCount()->text(), QStringLiteral("Bytes:  3"));
        QCOMPARE(m_main->stringToSendText(), QByteArray("AT\r"));
        // Adding the text copies it; the entry box keeps its content.
        QCOMPARE(m_main->txtASCIIValueEntry()->text(), QStringLiteral("AT"));

        trigger("menComm_Open");
        QVERIFY(m_boxes.empty());
        QVERIFY(m_main->ledMainPortTxActivity()->isVisible());
        click("cmdSendString");
        QCOMPARE(m_device->readExactly(3, 3000), QByteArray("AT\r"));

        QVERIFY(m_device->writeAll("OK\r\n"));
        QTRY_COMPARE(m_main->txtReceiveData()->text(), QStringLiteral("OK\r\n"));
        // Each byte becomes two upper-case hex digits and a comma, the last one included: O is 4F,
        // K is 4B, then 0D and 0A.
        QCOMPARE(Forms::instance<frmHexRx>().txtHexReceive()->text(),
                 QStringLiteral("4F,4B,0D,0A,"));

        QTest::keyClick(m_main, Qt::Key_F9);
        QCOMPARE(m_boxes.size(), std::size_t(1));
        QCOMPARE(m_boxes[0].text, QStringLiteral("You currently have the Port Opened!  You must "
                                                 "close the port before changing the "
                                                 "configuration."));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Port Is Currently Opened..."));
        QVERIFY(!Forms::existing<frmOptions>() || !Forms::existing<frmOptions>()->isVisible());

        // With the port closed again, the same F9 key opens the options form instead of raising
        // the box. The key press returns while the form is open, so the test can go on to use it.
        QTest::keyClick(m_main, Qt::Key_F12);
        QTest::keyClick(m_main, Qt::Key_F9);
        frmOptions* dialog = Forms::existing<frmOptions>();
        QVERIFY(dialog && dialog->isVisible());
        dialog->optSelectReplicatePortNum(2)->click();
        dialog->cmdOK()->click();
        QVERIFY(m_main->chkViewPassthruData()->isEnabled());
        QVERIFY(m_main->statusPane()->text().endsWith(QStringLiteral("\tPass: COM2")));

        QTest::keyClick(m_main, Qt::Key_F11);
        // Still just the one box from the refused F9, so opening both ports raised no error.
        QVERIFY(m_boxes.size() == 1);
        QVERIFY(modGlobalVars::MSComm2->PortOpen());
        // All 256 values go through the relay, so a zero byte, a control character or a byte above
        // 127 that is dropped or converted on the way would show up.
        QByteArray everyByte;
        for (int v = 0; v < 256; ++v)
            everyByte.append(static_cast<char>(v));
        QVERIFY(m_device->writeAll(everyByte));
        QVERIFY(m_passDevice->writeAll("from the far side"));
        QCOMPARE(readWhileTicking(*m_passDevice, 256), everyByte);
        // 17 is the length of "from the far side", spaces included. A changed text needs a changed
        // count, or the read stops early or waits for its time limit.
        QCOMPARE(readWhileTicking(*m_device, 17), QByteArray("from the far side"));
        QTRY_COMPARE(Forms::instance<frmPassThruRx>().txtPassthruRx()->text(),
                     QStringLiteral("from the far side"));
    }

    // Two clicks give a single box: sending on a closed port complains, while adding a character
    // code with nothing typed is silent and leaves the byte count blank.
    void sendMessagesComeInTheirOrder() {
        click("cmdSendString");
        click("cmdAddCharCode");
        QCOMPARE(m_boxes.size(), std::size_t(1));
        QCOMPARE(m_boxes[0].text,
                 QStringLiteral("The com port is not open...you must open the port first!"));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Quillon"));
        QCOMPARE(m_main->lblByteCount()->text(), QStringLiteral("Bytes:  "));
    }

    // Points port 1 at a path that does not exist, after init has mapped it. The general message
    // stays in the text, and the path has to appear in the informative part, where the user can
    // see what failed.
    void openErrorSaysWhy() {
        mapPort(1, QStringLiteral("/nonexistent/quillon-com1"));
        trigger("menComm_Open");
        QCOMPARE(m_boxes.size(), std::size_t(1));
        QCOMPARE(m_boxes[0].text, QStringLiteral("Error Opening the Port!"));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Comm Error"));
        QVERIFY2(m_boxes[0].informative.contains(QStringLiteral("/nonexistent/quillon-com1")),
                 qPrintable(m_boxes[0].informative));
    }

    // Closing the window and choosing Exit must both end the program exactly once and leave the
    // port closed. m_ended runs on from 1 to 2 because it is reset in init, not between the two
    // halves.
    void closingTheWindowEndsLikeExit() {
        trigger("menComm_Open");
        QVERIFY(modGlobalVars::MSComm1->PortOpen());
        m_main->close();
        QCOMPARE(m_ended, 1);
        QVERIFY(!modGlobalVars::MSComm1->PortOpen());
        // Closing did not destroy the window object, so the same pointer can be shown again for
        // the second half.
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
        // A menu opened with the keyboard starts on its first item, the chart; one step down
        // reaches About.
        QTest::keyClick(help, Qt::Key_Down);
        QTest::keyClick(help, Qt::Key_Return);
        QTRY_VERIFY(Forms::existing<frmAbout>() && Forms::existing<frmAbout>()->isVisible());
        Forms::unload<frmAbout>();

        QMenu* file = m_main->menuBar()->actions().at(0)->menu();
        QTest::keyClick(m_main, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(file->isVisible());
        // Return without an arrow key takes the first item, which is Exit.
        QTest::keyClick(file, Qt::Key_Return);
        QTRY_COMPARE(m_ended, 1);
    }

    // Every button takes the keyboard focus, so the window works without a mouse.
    void everyButtonTakesTheFocus() {
        for (QPushButton* button : m_main->findChildren<QPushButton*>())
            QVERIFY2(button->focusPolicy() & Qt::TabFocus, qPrintable(button->objectName()));
        // Guards the loop above, which would pass without checking anything if no button were
        // found. The 13 are the seven character code buttons and the six others in the layout
        // table.
        QCOMPARE(m_main->findChildren<QPushButton*>().size(), 13);
    }

    void layout_data() {
        QTest::addColumn<Row>("row");
        // Liberation Sans has the same character widths as Arial, so captions take the same room.
        const char* arial = "Liberation Sans";
        const char* mono = "DejaVu Sans Mono";
        // Place, size, caption, font and tip of every row, as the layout table gives them; a
        // row whose font the table leaves open has the window's, Arial 8.25.
        const std::pair<const char*, Row> rows[] = {
            {"Frame7", {"", 120, 0, 2115, 855, "Port Activity", arial, 8.25, true, true, ""}},
            {"Label1",
             {"Frame7", 120, 180, 975, 375, "Main Port Tx   Rx", arial, 8.25, true, false, ""}},
            {"Label2",
             {"Frame7", 1140, 180, 855, 375, "Passthru Tx   Rx", arial, 8.25, true, false, ""}},
            {"ledMainPortTxActivity",
             {"Frame7", 360, 600, 175, 175, "", nullptr, 0, false, false, ""}},
            {"ledMainPortRxActivity",
             {"Frame7", 720, 600, 175, 175, "", nullptr, 0, false, false, ""}},
            {"ledPassPortTxActivity",
             {"Frame7", 1320, 600, 180, 180, "", nullptr, 0, false, false, ""}},
            {"ledPassPortRxActivity",
             {"Frame7", 1680, 600, 180, 180, "", nullptr, 0, false, false, ""}},
            {"Frame2",
             {"", 3000, 0, 3135, 855, "Common Character Codes", arial, 8.25, true, true, ""}},
            {"cmdHexCR",
             {"Frame2", 360, 240, 615, 255, "CR", arial, 8.25, true, false, "(Carriage Return)"}},
            {"cmdHexLF",
             {"Frame2", 360, 480, 615, 255, "LF", arial, 8.25, true, false, "(Line Feed)"}},
            {"cmdHexSTX",
             {"Frame2", 1080, 240, 615, 255, "STX", arial, 8.25, true, false,
              "(Start Transmission)"}},
            {"cmdHexETX",
             {"Frame2", 1080, 480, 615, 255, "ETX", arial, 8.25, true, false,
              "(End Transmission)"}},
            {"cmdHEXACK",
             {"Frame2", 1800, 240, 495, 255, "ACK", arial, 8.25, true, false, "(Acknowledge)"}},
            {"cmdHEXNAK",
             {"Frame2", 1800, 480, 495, 255, "NAK", arial, 8.25, true, false, "(No Acknowledge)"}},
            {"cmdHEXESC",
             {"Frame2", 2400, 240, 495, 255, "ESC", arial, 8.25, true, false, "(Escape)"}},
            {"Image1", {"", 6300, 60, 4020, 765, "", nullptr, 0, false, false, ""}},
            {"Frame6", {"", 120, 960, 10215, 1635, "Data To Send", arial, 8.25, true, true, ""}},
            {"lblByteCount",
             {"Frame6", 8760, 1080, 1335, 375, "Bytes:  ", arial, 9.75, true, false,
              "Shows the number of bytes in the \"Send String\""}},
            {"Frame4",
             {"", 240, 1200, 4455, 735, "Add ASCII Values", arial, 8.25, false, true, ""}},
            {"txtASCIIValueEntry",
             {"Frame4", 240, 300, 2415, 315, "", arial, 8.25, true, false,
              "ASCII TEXT ENTRY BOX:  Enter an ASCII string into this box and use "
              "'add ascii bytes' to add this string to the 'send string text box'"}},
            {"cmdAddASCIIByte",
             {"Frame4", 2880, 300, 1395, 315, "Add ASCII Bytes", arial, 8.25, false, false,
              "Adds an ASCII string to the 'send string text box'"}},
            {"Frame3", {"", 4920, 1200, 2415, 735, "Add Hex Values", arial, 8.25, false, true, ""}},
            {"cmdAddHexValues",
             {"Frame3", 360, 300, 1335, 315, "Add HEX Bytes", arial, 8.25, false, false,
              "Opens a HEX table enabling HEX entry (00-FF) to the 'send string text box'"}},
            {"Frame5",
             {"", 7560, 1200, 2655, 735, "Add Character Code", arial, 8.25, false, true, ""}},
            {"txtCharCodeValueEntry",
             {"Frame5", 240, 300, 615, 315, "", arial, 8.25, true, false,
              "CHARACTER CODE ENTRY BOX:  Used to enter a char code (0-255) into "
              "the \"Send String Window\""}},
            {"cmdAddCharCode",
             {"Frame5", 1080, 300, 1275, 315, "Add Char Code", arial, 8.25, false, false,
              "Adds a character code (0-255) to the 'send string text box'"}},
            {"cmdClearStringToSend",
             {"", 1140, 2100, 1455, 315, "Clear String -->", arial, 8.25, false, false,
              "Will clear the 'send string text box' window"}},
            {"txtStringToSend",
             {"", 2700, 2100, 4575, 345, "", mono, 9, false, false,
              "SEND STRING TEXT BOX:  Shows the compiled string being built to send "
              "out of the serial port"}},
            {"cmdSendString",
             {"", 7380, 2100, 1335, 315, "<-- Send String", arial, 8.25, false, false,
              "Sends the string in 'send string text box' window to serial port"}},
            {"Frame1", {"", 120, 2760, 10215, 1935, "Receive Data", arial, 8.25, true, true, ""}},
            {"txtReceiveData",
             {"Frame1", 120, 360, 8535, 1395, "", mono, 6, true, false,
              "RECEIVE DATA WINDOW\" - Shows the data received from the Main Com Port"}},
            {"chkViewHexWindow",
             {"Frame1", 8760, 360, 1335, 375, "Show Hex Values", arial, 8.25, false, false, ""}},
            {"chkViewPassthruData",
             {"Frame1", 8760, 840, 1335, 375, "View Passthru Data", arial, 8.25, false, false, ""}},
            {"cmdClearReceiveBuffer",
             {"Frame1", 8760, 1380, 1275, 375, "Clear Rx Buffer", arial, 8.25, false, false,
              "Clears the \"Receive Data Window\""}},
            {"StatusBar", {"", 0, 4860, 10530, 375, "", nullptr, 0, false, false, ""}},
        };
        // The control's name becomes the row's tag, which layout() reads back to find the control;
        // it has to equal the object name exactly.
        for (const auto& [name, row] : rows)
            QTest::newRow(name) << row;
    }

    // Runs once for each row and compares parent, place, caption, tip and font of the control.
    // Frame7, for example, has to stand at (8, 0) and measure 141 by 57 pixels.
    void layout() {
        QFETCH(Row, row);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        const QWidget* control = m_main->findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        // The window's own controls stand in its client area, which begins under the menu bar.
        const QWidget* client = m_main->centralWidget();
        const QWidget* parent =
            *row.parent ? m_main->findChild<QWidget*>(QString::fromLatin1(row.parent)) : client;
        QVERIFY(parent);
        // Rows without a named parent are not held to one, since such a control may be a child of
        // the window itself rather than of its central widget.
        if (*row.parent)
            QCOMPARE(control->parentWidget(), parent);
        // A child of the window is placed from the window's top, menu bar included. Taking off the
        // client area's position makes both cases comparable: 4860 twips must come out as y = 324,
        // however tall the menu bar is.
        const QRect place = control->parentWidget() == m_main
                                ? control->geometry().translated(-client->pos())
                                : control->geometry();
        QCOMPARE(place, QRect(px(row.left), px(row.top), px(row.width), px(row.height)));
        QCOMPARE(captionOf(control), QString::fromLatin1(row.caption));
        QCOMPARE(control->toolTip(), QString::fromLatin1(row.tip));
        if (row.family) {
            QCOMPARE(control->font().family(), QString::fromLatin1(row.family));
            QCOMPARE(control->font().pointSizeF(), row.points);
            QCOMPARE(control->font().bold(), row.bold);
            QCOMPARE(control->font().italic(), row.italic);
        }
    }

    // layout() sees just the controls that have a row, so this total catches a tip on a control
    // outside the table. The rows hold 18 tips; the status pane is left out of the count.
    void eighteenToolTips() {
        int tips = 0;
        for (const QWidget* control : m_main->findChildren<QWidget*>()) {
            if (control != m_main->statusPane())
                tips += control->toolTip().isEmpty() ? 0 : 1;
        }
        QCOMPARE(tips, 18);
    }

    // Measures from the top of the central widget to the bottom of the window, so the status bar
    // counts in: 4860 + 375 twips make the 5235, or 349 pixels, and the width is 702.
    void clientAreaAsDesigned() {
        const QSize client(m_main->width(), m_main->height() - m_main->centralWidget()->y());
        QCOMPARE(client, QSize(px(10530), px(5235)));
    }

    // The focused button takes Enter and the keypad's Enter, though none is the default.
    void enterClicksTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void enterClicksTheFocusedButton() {
        QFETCH(int, key);
        // A real keypad Enter arrives with the keypad modifier, and the test has to send the same
        // combination for the button's key handling to be tried as in use.
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QPushButton* cr = m_main->button(QStringLiteral("cmdHexCR"));
        cr->setFocus();
        QVERIFY(cr->hasFocus());
        QTest::keyClick(cr, Qt::Key(key), modifiers);
        QCOMPARE(modGlobalVars::StringToSend, QByteArray("\r"));
        // Enter with Shift must not click: a second click would have made the string "\r\r".
        QTest::keyClick(cr, Qt::Key(key), Qt::ShiftModifier | modifiers);
        QCOMPARE(modGlobalVars::StringToSend, QByteArray("\r"));

        QTest::keyClick(m_main, Qt::Key_F9);
        frmOptions* dialog = Forms::existing<frmOptions>();
        QVERIFY(dialog && dialog->isVisible());
        // Option 9 is the 115200 rate, as the status line shows after Apply. Enter on the option
        // itself must neither apply it nor close the form, hence the check that 9600 still stands.
        dialog->optSelectBaudRate(9)->click();
        dialog->optSelectBaudRate(9)->setFocus();
        QTest::keyClick(dialog->optSelectBaudRate(9), Qt::Key(key), modifiers);
        QVERIFY2(Forms::existing<frmOptions>() == dialog, "Enter on an option applies nothing");
        QVERIFY(m_main->statusPane()->text().startsWith(QStringLiteral("COM1:9600,")));
        dialog->cmdApply()->setFocus();
        QTest::keyClick(dialog->cmdApply(), Qt::Key(key), modifiers);
        QVERIFY(m_main->statusPane()->text().startsWith(QStringLiteral("COM1:115200,")));
        // Apply has left the form open, so Cancel can be tried on the same form with the same key.
        dialog->cmdCancel()->setFocus();
        QTest::keyClick(dialog->cmdCancel(), Qt::Key(key), modifiers);
        QVERIFY(!dialog->isVisible());
    }

    // Under a dark theme the boxes keep their fixed light background and take black text.
    void fixedBackgroundsKeepBlackText() {
        const QPalette light = QApplication::palette();
        QPalette dark(QColor(0x30, 0x30, 0x30), QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::Text, QColor(0xF0, 0xF0, 0xF0));
        dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
        // A brownish value that differs from the other greys, so a match on the byte count's
        // background further down can come from this palette role alone.
        dark.setColor(QPalette::Mid, QColor(0x50, 0x40, 0x30));
        QApplication::setPalette(dark);
        // The window from init was built under the light palette. Running both steps by hand
        // builds a new one under the dark palette and replaces m_main, so older pointers to its
        // controls must not be kept across these lines.
        cleanup();
        init();
        const QColor grey(0xE0, 0xE0, 0xE0);
        QCOMPARE(m_main->txtStringToSend()->palette().color(QPalette::Base), grey);
        QCOMPARE(m_main->txtStringToSend()->palette().color(QPalette::Text), QColor(Qt::black));
        // The four log views, two of the main port and two of the pass-through port, share one
        // look and are checked in one loop.
        const std::initializer_list<LogView*> logs = {
            m_main->txtReceiveData(), Forms::instance<frmHexRx>().txtHexReceive(),
            Forms::instance<frmPassThruRx>().txtPassthruRx(),
            Forms::instance<frmPassHexRx>().txtPassHexRx()};
        for (const LogView* log : logs) {
            QCOMPARE(log->backgroundColour(), grey);
            QCOMPARE(log->palette().color(QPalette::Text), QColor(Qt::black));
        }
        // The byte count stands on a system colour, so it keeps the theme's text.
        QCOMPARE(m_main->lblByteCount()->palette().color(QPalette::Window),
                 QColor(0x50, 0x40, 0x30));
        QCOMPARE(m_main->lblByteCount()->palette().color(QPalette::WindowText),
                 QColor(0xF0, 0xF0, 0xF0));
        QApplication::setPalette(light);
    }

    // A screen reader reads the received text, the status line and a name for every control.
    void screenReaderSeesTheWindow() {
        // Written before the port is opened: the bytes wait in the pseudo-terminal and are read
        // once it opens.
        QVERIFY(m_device->writeAll("OK\r\n"));
        trigger("menComm_Open");
        QTRY_COMPARE(m_main->txtReceiveData()->text(), QStringLiteral("OK\r\n"));

        QAccessibleInterface* log = QAccessible::queryAccessibleInterface(m_main->txtReceiveData());
        QVERIFY(log && log->textInterface());
        QCOMPARE(log->text(QAccessible::Name), QStringLiteral("Receive Data"));
        // Carriage return and line feed count as characters of their own, which makes four.
        QCOMPARE(log->textInterface()->characterCount(), 4);
        QCOMPARE(log->textInterface()->text(0, 4), QStringLiteral("OK\r\n"));
        QVERIFY(log->state().readOnly);

        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(m_main->statusPane());
        QVERIFY(status);
        QCOMPARE(status->role(), QAccessible::StaticText);
        // The spoken name has three spaces where the text of the pane has a tab.
        QCOMPARE(status->text(QAccessible::Name),
                 QStringLiteral("COM1:9600,N,8,1    No Flow Control   Port Opened   Pass: Off"));

        QStringList unnamed;
        const QList<QWidget*> controls = m_main->findChildren<QWidget*>();
        for (QWidget* control : controls) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            const bool container =
                face->role() == QAccessible::Client || face->role() == QAccessible::Pane ||
                face->role() == QAccessible::PopupMenu || face->role() == QAccessible::MenuBar ||
                face->role() == QAccessible::ToolTip;
            // isVisibleTo() skips controls that are hidden within the window, and the roles above
            // skip pure containers, which need no name. What is left without a name is listed by
            // class and object name in the failure message.
            if (control->isVisibleTo(m_main) && !container &&
                face->text(QAccessible::Name).isEmpty())
                unnamed << QStringLiteral("%1 %2").arg(
                    QString::fromLatin1(control->metaObject()->className()), control->objectName());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", ")));
        QCOMPARE(m_main->txtReceiveData()->verticalScrollBar()->accessibleName(),
                 QStringLiteral("Receive Data vertical scroll bar"));
    }

private:
    // The relay runs on the window's timers, so the event loop must turn while the far end
    // waits for its bytes.
    static QByteArray readWhileTicking(PtyPair& device, qsizetype count) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        // Stops at the wanted count or after five seconds. On a timeout the bytes read so far are
        // returned, so the caller's QCOMPARE fails and shows how far the relay came.
        while (got.size() < count && clock.elapsed() < 5000) {
            QTest::qWait(5);
            got += device.readAvailable(0);
        }
        return got;
    }

    // Runs the button's handler before it returns and needs neither mouse nor focus; a disabled
    // button ignores it, as it would a user's click.
    void click(const char* name) { m_main->button(QString::fromLatin1(name))->click(); }
    void trigger(const char* name) { m_main->menuItem(QString::fromLatin1(name))->trigger(); }

    // Valid from init to cleanup, which deletes the window; the other forms are reached through
    // Forms.
    frmMain* m_main = nullptr;
    // Far ends of the main and the pass-through port: the tests play the connected equipment by
    // reading and writing here.
    std::unique_ptr<PtyPair> m_device;
    std::unique_ptr<PtyPair> m_passDevice;
    std::vector<Box> m_boxes;
    // Counts how often the window has asked the program to end; nothing really quits, so a test
    // can go on afterwards.
    int m_ended = 0;
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
