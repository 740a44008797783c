/*
 * Checks the communication settings dialog from its first filling to the moment its choice reaches
 * the ports. The dialog takes its starting selection from the global configuration and the main
 * port's handshaking, and the core reads the choice back through the front end when settings are
 * applied. Tests therefore set the globals first and ask Forms for the dialog afterwards. The same
 * dialog is handed out until it is unloaded or closed, so pending choices survive in it, while a
 * new one starts from the configuration again. Device names come from environment variables, which
 * init() points at paths that do not exist.
 */
#include "support/FakeFrontend.h"
#include "support/PtyPair.h"

#include "serial/MSComm.h"
#include "serial/PortDevices.h"
#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modTimerCalls.h"
#include "windows/frmOptions.h"
#include "windows/modMenuCalls.h"
#include "windows/toolkit/Forms.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

// QFETCH and addColumn carry values by their meta type, so both structs have to be declared to Qt,
// and that must happen at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(DialogSelection)
Q_DECLARE_METATYPE(PortConfigurationRecord)

namespace {

// The core reads and writes the selection of the real dialog, as the main window does.
class DialogFrontend : public FakeFrontend {
public:
    // The core gets whatever the dialog shows at this moment, applied or not. Since instance()
    // supplies a dialog if there is none, a read with no dialog open yields the configured
    // selection.
    [[nodiscard]] DialogSelection optionsSelection() override {
        ++selectionReads;
        return Forms::instance<frmOptions>().selection();
    }
    void setOptionsSelection(const DialogSelection& chosen) override {
        ++selectionWrites;
        Forms::instance<frmOptions>().setSelection(chosen);
    }
};

// The arguments are option indexes, not values, and data bits come before parity, while
// PortConfigurationRecord lists parity before data bits. The replicate index equals the port
// number because index 0 means no replication, whereas the main port's index is one less than its
// number. The last two are the hardware and the software flow control box, in that order.
[[nodiscard]] DialogSelection make(std::optional<int> port, std::optional<int> baud,
                                   std::optional<int> data, std::optional<int> parity,
                                   std::optional<int> stop, std::optional<int> replicate, int h,
                                   int s) {
    return {port, baud, data, parity, stop, replicate, h, s};
}

// This is the same choice as the configuration init() writes: COM 1, 9600, eight data bits, no
// parity, one stop bit, no replication. Change the two together, or the tests that expect a fresh
// dialog will fail.
const DialogSelection Defaults = make(0, 5, 1, 0, 0, 0, 0, 0);

// A widget released with deleteLater() lives until its deferred delete event is delivered, and a
// test function has no running event loop to do that. The null receiver covers all objects, so
// callers need not know which ones are waiting.
void flushDeletions() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// QTest calls init() and cleanup() around each data row, not just around each function, so a row
// cannot lean on what the row before it left behind.
class tst_options : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialisesFromConfiguration_data();
    void initialisesFromConfiguration();
    void isCentredAndLaidOut();
    void layout_data();
    void layout();
    void selectionMirrorsControls_data();
    void selectionMirrorsControls();
    void clickingAnOptionChangesOnlyTheSelection();
    void buttonsAndKeys_data();
    void buttonsAndKeys();
    void applyKeepsLaterChangesUnapplied();
    void keyboardAloneAppliesAChoice();
    void portOptionsNameTheirDevices();
    void devicesInTheAccessibleDescription();
    void longDescriptionsAreBounded_data();
    void longDescriptionsAreBounded();
    void everyOptionRefusedWhileOpen_data();
    void everyOptionRefusedWhileOpen();

private:
    std::unique_ptr<MSComm> m_comm1;
    std::unique_ptr<MSComm> m_comm2;
    DialogFrontend m_ui;
};

// Builds the state that the dialog reads when it is created, so a test that wants another
// configuration must change the globals before its first Forms::instance call.
void tst_options::init() {
    // No port number may reach a real device.
    for (int n = 1; n <= 6; ++n)
        qputenv(QByteArray("QUILLON_COM") + QByteArray::number(n),
                QByteArray("/nonexistent/quillon-com") + QByteArray::number(n));
    m_comm1 = std::make_unique<MSComm>();
    m_comm2 = std::make_unique<MSComm>();
    // Assigning a new front end clears the counters and messages of the previous row, which the
    // tests compare with exact numbers such as one status update or two messages.
    m_ui = DialogFrontend();
    modGlobalVars::MSComm1 = m_comm1.get();
    modGlobalVars::MSComm2 = m_comm2.get();
    modGlobalVars::Ui = &m_ui;
    modGlobalVars::PortConfiguration = {"1", "9600", "N", "8", "1", "0"};
    m_comm1->setSettings(QStringLiteral("9600,N,8,1"));
    m_comm1->setHandshaking(0);
}

// The dialog goes first, while the ports and the front end still exist. The globals are then
// cleared before the objects they point to are destroyed, so no global is left pointing at a dead
// port.
void tst_options::cleanup() {
    Forms::unload<frmOptions>();
    flushDeletions();
    modGlobalVars::Ui = nullptr;
    modGlobalVars::MSComm1 = nullptr;
    modGlobalVars::MSComm2 = nullptr;
    m_comm1.reset();
    m_comm2.reset();
}

void tst_options::initialisesFromConfiguration_data() {
    QTest::addColumn<PortConfigurationRecord>("config");
    QTest::addColumn<int>("handshaking");
    QTest::addColumn<DialogSelection>("expected");

    QTest::newRow("defaults") << PortConfigurationRecord{"1", "9600", "N", "8", "1", "0"} << 0
                              << Defaults;
    // Port "3" becomes index 2, "19200" index 6, "7" index 0, "E" index 2 and "2" stop bits index
    // 1, while the replicate port keeps its number 2. Handshaking 3 checks both boxes; 1 stands
    // for XON/XOFF alone and 2 for RTS/CTS alone, as the next rows show.
    QTest::newRow("COM3 19200,E,7,2 both, pass COM2")
        << PortConfigurationRecord{"3", "19200", "E", "7", "2", "2"} << 3
        << make(2, 6, 0, 2, 1, 2, 1, 1);
    QTest::newRow("COM6 115200,O,8,1 XON/XOFF, pass COM6")
        << PortConfigurationRecord{"6", "115200", "O", "8", "1", "6"} << 1
        << make(5, 9, 1, 1, 0, 6, 0, 1);
    QTest::newRow("COM2 300,N,7,2 RTS/CTS, pass COM1")
        << PortConfigurationRecord{"2", "300", "N", "7", "2", "1"} << 2
        << make(1, 0, 0, 0, 1, 1, 1, 0);
    QTest::newRow("COM5 57600,E,8,1 pass COM4")
        << PortConfigurationRecord{"5", "57600", "E", "8", "1", "4"} << 0
        << make(4, 8, 1, 2, 0, 4, 0, 0);
    // Values outside the table fall back; the parity keeps its design option "None".
    QTest::newRow("unknown texts")
        << PortConfigurationRecord{"7", "110", "X", "9", "3", "8"} << 0 << Defaults;
    // Read as numbers, texts such as " 2", "02" and "7.0" would pass for valid choices. They have
    // to miss the table and leave the default option in each group.
    QTest::newRow("texts compare exactly")
        << PortConfigurationRecord{" 2", "19200 ", "e", "7.0", "02", "01"} << 0 << Defaults;
}

void tst_options::initialisesFromConfiguration() {
    QFETCH(PortConfigurationRecord, config);
    QFETCH(int, handshaking);
    QFETCH(DialogSelection, expected);
    modGlobalVars::PortConfiguration = config;
    modGlobalVars::MSComm1->setHandshaking(handshaking);

    // The first request builds the dialog, and that alone must fill it; show() plays no part, as
    // the last check confirms.
    const frmOptions& dialog = Forms::instance<frmOptions>();

    QCOMPARE(dialog.selection(), expected);
    QVERIFY(!dialog.isVisible());
}

void tst_options::isCentredAndLaidOut() {
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.show();

    QCOMPARE(dialog.windowTitle(), QStringLiteral(" Communication Settings..."));
    QVERIFY(!dialog.isModal());
    // The client area of 7800 by 4980 twips at 15 twips to a pixel gives 520 by 332. Equal minimum
    // and maximum sizes keep the user from resizing it.
    QCOMPARE(dialog.size(), QSize(520, 332));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(
        !(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    // Centred by its frame: the table's client area and the offscreen platform's frame of
    // 2 pixels (30 twips) a side, once the dialog is framed.
    QTRY_COMPARE(dialog.frameGeometry().topLeft(),
                 QPoint(Twips::toPixels((Forms::ScreenWidth() - (7800 + 60)) / 2),
                        Twips::toPixels((Forms::ScreenHeight() - (4980 + 60)) / 2)));

    // Rows of the layout table, in the dialog's coordinates.
    const auto inDialog = [&](const QWidget* w) {
        // Controls sit at different depths, so pos() would be relative to different parents.
        // Mapping the top left corner to the dialog makes them comparable with one table.
        return QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());
    };
    QCOMPARE(inDialog(dialog.optSelectPortNum(0)->parentWidget()),
             Twips::rect(240, 120, 1455, 2625));
    QCOMPARE(inDialog(dialog.optSelectBaudRate(0)->parentWidget()),
             Twips::rect(1800, 120, 1815, 4185));
    QCOMPARE(inDialog(dialog.chkHardwareFlowControl()), Twips::rect(5520, 540, 1935, 375));
    QCOMPARE(inDialog(dialog.cmdApply()), Twips::rect(6600, 4455, 1095, 375));
    // geometry() is relative to the group's frame here, without the mapping used above. Option 9
    // stands at 240 + 9 * 360 = 3480 twips, which is 232 pixels down.
    QCOMPARE(dialog.optSelectBaudRate(9)->geometry(), Twips::rect(240, 240 + 9 * 360, 1095, 255));
    QCOMPARE(dialog.optSelectParity(2)->geometry(), Twips::rect(360, 1080, 855, 255));
    QCOMPARE(dialog.optSelectReplicatePortNum(6)->geometry(), Twips::rect(240, 2520, 1575, 255));
    QCOMPARE(dialog.optSelectReplicatePortNum(0)->text(), QStringLiteral("Do Not Replicate"));
    QCOMPARE(dialog.optSelectBaudRate(9)->text(), QStringLiteral("115200"));

    const auto* frameTitle = qobject_cast<QGroupBox*>(dialog.optSelectStopBits(0)->parentWidget());
    QCOMPARE(frameTitle->title(), QStringLiteral("Stop Bit"));
    QVERIFY(frameTitle->font().bold() && frameTitle->font().italic());
    // Child widgets inherit a parent's font unless they set their own, so the bold italic of the
    // frame title has to be undone for the options inside it.
    QVERIFY(!dialog.optSelectStopBits(0)->font().bold());
    QVERIFY(!dialog.optSelectStopBits(0)->font().italic());
    // In a QDialog, push buttons are auto-default unless told otherwise, and Enter would then
    // press one of them while the user is still choosing options.
    for (const QPushButton* button : {dialog.cmdOK(), dialog.cmdCancel(), dialog.cmdApply()})
        QVERIFY(!button->isDefault() && !button->autoDefault());
}

// Pixels from twips, 15 to a pixel, halves up.
static int px(int twips) {
    // Doubling first keeps the rounding in integers: 8 twips give 31 / 30 = 1 and 7 give 29 / 30 =
    // 0. Division truncates towards zero, so this holds for places that are not negative. layout()
    // uses it in place of Twips, so that the table is checked by separate arithmetic.
    return (twips * 2 + 15) / 30;
}

void tst_options::layout_data() {
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("boldItalic");

    // Every row of the layout table, places in the dialog's coordinates, in twips.
    const auto row = [](const char* name, QRect place, const char* caption, bool boldItalic) {
        // The row name is also the control's object name, which layout() looks up through the
        // current data tag. A row named differently from its control fails at that lookup.
        QTest::newRow(name) << place << QString::fromLatin1(caption) << boldItalic;
    };
    row("picOptions", {120, 120, 8265, 4320}, "", false);
    row("fraSample1", {240, 120, 1455, 2625}, "Select Port", true);
    row("Frame2", {1800, 120, 1815, 4185}, "Baud Rate", true);
    row("Frame1", {3720, 180, 1455, 1545}, "Parity", true);
    row("Frame3", {3720, 1860, 1455, 1185}, "Data Bits", true);
    row("Frame4", {3720, 3180, 1455, 1185}, "Stop Bit", true);
    row("chkSoftwareFlowControl", {5520, 240, 1935, 375}, "XON/XOFF (Software)", false);
    row("chkHardwareFlowControl", {5520, 540, 1935, 375}, "RTS/CTS (Hardware)", false);
    row("Frame5", {5460, 1080, 2235, 2985}, "Replicate Port Passthru", true);
    row("cmdOK", {4170, 4455, 1095, 375}, "OK", false);
    row("cmdCancel", {5400, 4455, 1095, 375}, "Cancel", false);
    row("cmdApply", {6600, 4455, 1095, 375}, "Apply", false);

    // The options of a group stand 360 apart inside their frame.
    struct Group {
        const char* name;
        // The first pair places the frame in the dialog, the second the first option in the frame;
        // the rows below add the two.
        int frameLeft, frameTop, left, firstTop, width;
        QStringList captions;
    };
    const Group groups[] = {
        {"optSelectPortNum",
         240,
         120,
         240,
         360,
         1095,
         {"COM 1", "COM 2", "COM 3", "COM 4", "COM 5", "COM 6"}},
        {"optSelectBaudRate",
         1800,
         120,
         240,
         240,
         1095,
         {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}},
        {"optSelectParity", 3720, 180, 360, 360, 855, {"None", "Odd", "Even"}},
        {"optSelectDataBits", 3720, 1860, 240, 360, 975, {"Seven", "Eight"}},
        {"optSelectStopBits", 3720, 3180, 240, 360, 975, {"One", "Two"}},
        {"optSelectReplicatePortNum",
         5460,
         1080,
         240,
         360,
         1575,
         {"Do Not Replicate", "COM 1", "COM 2", "COM 3", "COM 4", "COM 5", "COM 6"}},
    };
    for (const Group& group : groups) {
        for (int i = 0; i < group.captions.size(); ++i) {
            const QByteArray name = QByteArray(group.name) + '(' + QByteArray::number(i) + ')';
            // For optSelectBaudRate(9) the place is 1800 + 240 = 2040 across and 120 + 240 + 360 *
            // 9 = 3600 down, in twips, so px() expects the option at pixel (136, 240).
            QTest::newRow(name.constData())
                << QRect(group.frameLeft + group.left, group.frameTop + group.firstTop + 360 * i,
                         group.width, 255)
                << group.captions[i] << false;
        }
    }
}

void tst_options::layout() {
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(bool, boldItalic);
    frmOptions& dialog = Forms::instance<frmOptions>();
    const QWidget* control =
        dialog.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control);

    QCOMPARE(QRect(control->mapTo(&dialog, QPoint(0, 0)), control->size()),
             QRect(px(place.x()), px(place.y()), px(place.width()), px(place.height())));
    // Frames carry their caption as a title and buttons as text. Whatever is neither must have an
    // empty caption in the table, as picOptions has, and its font is not checked below.
    if (const auto* frame = qobject_cast<const QGroupBox*>(control))
        QCOMPARE(frame->title(), caption);
    else if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        QCOMPARE(button->text(), caption);
    else
        QVERIFY(caption.isEmpty());
    if (!caption.isEmpty()) {
        QCOMPARE(control->font().family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(control->font().pointSizeF(), 8.25);
        QCOMPARE(control->font().bold(), boldItalic);
        QCOMPARE(control->font().italic(), boldItalic);
    }
}

void tst_options::selectionMirrorsControls_data() {
    QTest::addColumn<DialogSelection>("selection");

    QTest::newRow("defaults") << Defaults;
    QTest::newRow("last of every group") << make(5, 9, 1, 2, 1, 6, 1, 1);
    QTest::newRow("first of every group") << make(0, 0, 0, 0, 0, 0, 0, 1);
    // An empty optional means that no option in the group is checked, which differs from index 0,
    // the first option.
    QTest::newRow("no option anywhere") << make(std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, 0, 0);
    // The value 2 for a box is the third, partially checked state, which has to survive the round
    // trip like 0 and 1.
    QTest::newRow("some groups empty, boxes greyed")
        << make(3, std::nullopt, 0, std::nullopt, 1, std::nullopt, 2, 2);
}

void tst_options::selectionMirrorsControls() {
    QFETCH(DialogSelection, selection);
    frmOptions& dialog = Forms::instance<frmOptions>();
    // Starting from a different, full selection makes the next call clear what was checked. That
    // matters most for the empty groups, since Qt does not let the checked button of an exclusive
    // group simply be unchecked.
    dialog.setSelection(make(2, 3, 0, 1, 1, 4, 1, 0));

    dialog.setSelection(selection);

    QCOMPARE(dialog.selection(), selection);
    // Looks at the buttons themselves and collects all that are checked, so two checked options in
    // one group, or a leftover one, make the list differ from the single index expected.
    const auto checkedIn = [](auto option, int count) {
        QList<int> checked;
        for (int i = 0; i < count; ++i) {
            if (option(i)->isChecked())
                checked << i;
        }
        return checked;
    };
    const auto asList = [](std::optional<int> index) {
        return index ? QList<int>{*index} : QList<int>{};
    };
    QCOMPARE(checkedIn([&](int i) { return dialog.optSelectPortNum(i); }, 6),
             asList(selection.portNum));
    QCOMPARE(checkedIn([&](int i) { return dialog.optSelectBaudRate(i); }, 10),
             asList(selection.baudRate));
    QCOMPARE(checkedIn([&](int i) { return dialog.optSelectReplicatePortNum(i); }, 7),
             asList(selection.replicatePortNum));
    // The order of this array is the mapping from the selection's 0, 1 and 2 to Qt's states.
    const Qt::CheckState states[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
    QCOMPARE(dialog.chkHardwareFlowControl()->checkState(), states[selection.hardwareFlowControl]);
    QCOMPARE(dialog.chkSoftwareFlowControl()->checkState(), states[selection.softwareFlowControl]);
}

void tst_options::clickingAnOptionChangesOnlyTheSelection() {
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.show();
    const QString settings = m_comm1->Settings();

    QTest::mouseClick(dialog.optSelectPortNum(2), Qt::LeftButton);
    QTest::mouseClick(dialog.optSelectParity(2), Qt::LeftButton);
    QTest::mouseClick(dialog.chkSoftwareFlowControl(), Qt::LeftButton);

    // Three clicks move the port to index 2, the parity to index 2 and the software box to 1; the
    // other groups keep their defaults. The configuration, the port and the status text must not
    // move until the choice is applied.
    QCOMPARE(dialog.selection(), make(2, 5, 1, 2, 0, 0, 0, 1));
    QCOMPARE(modGlobalVars::PortConfiguration.PortNum, QStringLiteral("1"));
    QCOMPARE(m_comm1->Settings(), settings);
    QCOMPARE(m_comm1->Handshaking(), 0);
    QCOMPARE(m_ui.statusTextSets, 0);
}

void tst_options::buttonsAndKeys_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<bool>("discards");

    // OK applies and closes, Apply applies and stays, and the remaining three close without
    // applying.
    QTest::newRow("OK") << "OK" << true << true;
    QTest::newRow("Apply") << "Apply" << true << false;
    QTest::newRow("Cancel") << "Cancel" << false << true;
    QTest::newRow("Esc") << "Esc" << false << true;
    QTest::newRow("close box") << "close" << false << true;
}

void tst_options::buttonsAndKeys() {
    QFETCH(QString, action);
    QFETCH(bool, applies);
    QFETCH(bool, discards);
    // QPointer turns null when the dialog is destroyed, so the test can ask whether it is gone
    // without touching freed memory.
    QPointer<frmOptions> dialog = &Forms::instance<frmOptions>();
    dialog->show();
    const DialogSelection chosen = make(2, 6, 0, 2, 1, 2, 1, 1);
    dialog->setSelection(chosen);

    // The Esc key goes to an option inside the dialog, not to the dialog itself, so it also has to
    // find its way up from the focused control.
    if (action == u"OK")
        QTest::mouseClick(dialog->cmdOK(), Qt::LeftButton);
    else if (action == u"Apply")
        QTest::mouseClick(dialog->cmdApply(), Qt::LeftButton);
    else if (action == u"Cancel")
        QTest::mouseClick(dialog->cmdCancel(), Qt::LeftButton);
    else if (action == u"Esc")
        QTest::keyClick(dialog->optSelectBaudRate(6), Qt::Key_Escape);
    else
        QVERIFY(dialog->close());
    // Closing leaves the deletion pending, so it has to be carried out before the checks on
    // whether the dialog still exists.
    flushDeletions();

    const PortConfigurationRecord& config = modGlobalVars::PortConfiguration;
    QCOMPARE(config.settingsText(),
             applies ? QStringLiteral("19200,E,7,2") : QStringLiteral("9600,N,8,1"));
    QCOMPARE(config.PortNum, applies ? QStringLiteral("3") : QStringLiteral("1"));
    QCOMPARE(config.ReplicatePortNum, applies ? QStringLiteral("2") : QStringLiteral("0"));
    QCOMPARE(m_comm1->Handshaking(), applies ? 3 : 0);
    QCOMPARE(m_comm1->Settings(), config.settingsText());
    // Applying reports to the status line exactly once, and discarding leaves it alone.
    QCOMPARE(m_ui.statusTextSets, applies ? 1 : 0);

    QCOMPARE(dialog.isNull(), discards);
    QCOMPARE(Forms::existing<frmOptions>() == nullptr, discards);
    if (!discards) {
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->selection(), chosen);
    }
    // The next showing starts from the configuration, applied or not.
    const DialogSelection expected = applies ? chosen : Defaults;
    QCOMPARE(Forms::instance<frmOptions>().selection(), expected);
}

void tst_options::applyKeepsLaterChangesUnapplied() {
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.show();
    QTest::mouseClick(dialog.optSelectBaudRate(6), Qt::LeftButton);
    QTest::mouseClick(dialog.cmdApply(), Qt::LeftButton);
    QTest::mouseClick(dialog.optSelectBaudRate(9), Qt::LeftButton);
    QTest::mouseClick(dialog.chkHardwareFlowControl(), Qt::LeftButton);

    frmOptions& again = Forms::instance<frmOptions>();
    again.show();

    QCOMPARE(&again, &dialog);
    // Asking for the dialog again returns the same one, and showing it does not reload it. It
    // still holds 115200 and RTS/CTS, chosen after Apply, while the configuration stays at the
    // 19200 that was applied.
    QCOMPARE(again.selection(), make(0, 9, 1, 0, 0, 0, 1, 0));
    QCOMPARE(modGlobalVars::PortConfiguration.BaudRate, QStringLiteral("19200"));
    QCOMPARE(m_comm1->Handshaking(), 0);
}

void tst_options::keyboardAloneAppliesAChoice() {
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // Without an active window QApplication::focusWidget() is null, and the key presses below
    // would have no target.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.optSelectPortNum(0)->setFocus();
    // The focus widget is asked for anew before each key, because arrow keys move the focus from
    // one option to the next.
    const auto press = [](Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(QApplication::focusWidget(), key);
    };

    press(Qt::Key_Down, 3); // COM 4
    // Tab enters a group at its checked option, so the arrow counts below start from the defaults:
    // index 5 for the baud rate plus two steps gives 7, which is 38400. Changing a default shifts
    // these results.
    press(Qt::Key_Tab);     // into "Baud Rate", at "9600"
    press(Qt::Key_Down, 2); // 38400
    press(Qt::Key_Tab);     // "Parity"
    press(Qt::Key_Down);    // Odd
    press(Qt::Key_Tab);     // "Data Bits"
    press(Qt::Key_Up);      // Seven
    press(Qt::Key_Tab);     // "Stop Bit"
    press(Qt::Key_Down);    // Two
    press(Qt::Key_Tab);     // XON/XOFF
    press(Qt::Key_Space);
    press(Qt::Key_Tab);     // RTS/CTS
    // This second Tab passes the RTS/CTS box without a Space, so it stays clear and handshaking
    // ends up as 1.
    press(Qt::Key_Tab);     // "Replicate Port Passthru"
    press(Qt::Key_Down, 5); // COM 5
    QCOMPARE(dialog.selection(), make(3, 7, 0, 1, 1, 5, 0, 1));
    press(Qt::Key_Tab); // OK
    QCOMPARE(QApplication::focusWidget(), dialog.cmdOK());
    // Cancel lies between OK and Apply in the tab order, hence two steps.
    press(Qt::Key_Tab, 2); // Apply
    QCOMPARE(QApplication::focusWidget(), dialog.cmdApply());
    press(Qt::Key_Space);

    // The settings text puts parity before data bits, the reverse of the order in make().
    QCOMPARE(modGlobalVars::PortConfiguration.settingsText(), QStringLiteral("38400,O,7,2"));
    QCOMPARE(modGlobalVars::PortConfiguration.PortNum, QStringLiteral("4"));
    QCOMPARE(modGlobalVars::PortConfiguration.ReplicatePortNum, QStringLiteral("5"));
    QCOMPARE(m_comm1->Handshaking(), 1);
}

void tst_options::portOptionsNameTheirDevices() {
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.show();
    const auto tipOf = [](QRadioButton* option) {
        // Sending the event directly spares the test a real hover and its delay. The text is read
        // after the event, because the dialog brings it up to date in answer to it.
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), option->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(option, &hover);
        return option->toolTip();
    };

    QVERIFY(tipOf(dialog.optSelectReplicatePortNum(0)).isEmpty());
    for (int n = 1; n <= 6; ++n) {
        const QString tip = tipOf(dialog.optSelectPortNum(n - 1));
        QCOMPARE(tip, PortDevices::describe(n));
        QVERIFY2(tip.contains(QStringLiteral("/nonexistent/quillon-com%1").arg(n)),
                 qPrintable(tip));
        // The same port sits at index n - 1 in one group and at n in the other, and both must name
        // the same device.
        QCOMPARE(tipOf(dialog.optSelectReplicatePortNum(n)), tip);
    }
    // The tip tells the mapping as it stands when it shows.
    qputenv("QUILLON_COM3", "/nonexistent/quillon-adapter");
    QVERIFY(
        tipOf(dialog.optSelectPortNum(2)).contains(QStringLiteral("/nonexistent/quillon-adapter")));
    QVERIFY(tipOf(dialog.optSelectReplicatePortNum(3))
                .contains(QStringLiteral("/nonexistent/quillon-adapter")));
}

// Keyboard and screen-reader users hear the device behind each number from the start, with no
// hover, and anew when the option takes the focus.
void tst_options::devicesInTheAccessibleDescription() {
    const frmOptions& dialog = Forms::instance<frmOptions>();
    QVERIFY(!dialog.isVisible());
    const auto described = [](QRadioButton* option) {
        return QAccessible::queryAccessibleInterface(option)->text(QAccessible::Description);
    };
    for (int n = 1; n <= 6; ++n) {
        QCOMPARE(described(dialog.optSelectPortNum(n - 1)), PortDevices::describe(n));
        QCOMPARE(described(dialog.optSelectReplicatePortNum(n)), PortDevices::describe(n));
        QVERIFY(described(dialog.optSelectPortNum(n - 1))
                    .contains(QStringLiteral("/nonexistent/quillon-com%1").arg(n)));
    }
    QVERIFY(described(dialog.optSelectReplicatePortNum(0)).isEmpty());
    QVERIFY(described(dialog.optSelectBaudRate(0)).isEmpty());

    qputenv("QUILLON_COM2", "/nonexistent/quillon-adapter");
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    // The event is delivered by hand, because a dialog that is not shown cannot take the focus.
    QCoreApplication::sendEvent(dialog.optSelectPortNum(1), &focus);
    QVERIFY(described(dialog.optSelectPortNum(1)).contains(QStringLiteral("quillon-adapter")));
    // The focus event went to the main port option alone, yet the replicate option for the same
    // port must be up to date as well.
    QVERIFY(
        described(dialog.optSelectReplicatePortNum(2)).contains(QStringLiteral("quillon-adapter")));
}

// Whatever the length of what stands behind a number (a device name here; a server's
// signature alike), the tip and the description stay a few hundred characters.
void tst_options::longDescriptionsAreBounded_data() {
    QTest::addColumn<QByteArray>("device");
    // The two rows strain different limits: one line of 10 MiB the length of a line, and 100000
    // short lines the number of lines.
    QTest::newRow("10 MiB on one line") << "/nonexistent/" + QByteArray(10 * 1024 * 1024, 'x');
    QTest::newRow("100000 lines") << "/nonexistent/" + QByteArray("line\n").repeated(100000);
}

void tst_options::longDescriptionsAreBounded() {
    QFETCH(QByteArray, device);
    qputenv("QUILLON_COM4", device);
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.show();
    for (QRadioButton* option : {dialog.optSelectPortNum(3), dialog.optSelectReplicatePortNum(4)}) {
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), option->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(option, &hover);
        const QString description =
            QAccessible::queryAccessibleInterface(option)->text(QAccessible::Description);
        // The bound is 12 lines of 201 characters, 2412 in all. The ellipsis looked for below,
        // character 0x2026, shows that the text was cut, while the start with the port number must
        // be kept.
        QVERIFY2(description.size() <= 12 * 201, qPrintable(QString::number(description.size())));
        QCOMPARE(option->toolTip(), description);
        QVERIFY(description.startsWith(QStringLiteral("COM 4: /nonexistent/")));
        QVERIFY(description.contains(QChar(0x2026)));
        QVERIFY(description.split(u'\n').size() <= 12);
    }
    qputenv("QUILLON_COM4", "/nonexistent/quillon-com4");
}

// One row for each option and check box of the dialog, and for each of OK and Apply.
void tst_options::everyOptionRefusedWhileOpen_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("ok");
    // The counts have to match the dialog's groups: 6 + 10 + 3 + 2 + 2 + 7 = 30 options and two
    // check boxes make 32 controls, and with Apply and OK for each that is 64 rows.
    const std::pair<const char*, int> groups[] = {
        {"optSelectPortNum", 6},  {"optSelectBaudRate", 10}, {"optSelectParity", 3},
        {"optSelectDataBits", 2}, {"optSelectStopBits", 2},  {"optSelectReplicatePortNum", 7}};
    QStringList controls;
    for (const auto& [group, count] : groups) {
        for (int i = 0; i < count; ++i)
            controls << QStringLiteral("%1(%2)").arg(QLatin1String(group)).arg(i);
    }
    controls << QStringLiteral("chkSoftwareFlowControl")
             << QStringLiteral("chkHardwareFlowControl");
    for (const QString& control : std::as_const(controls)) {
        QTest::addRow("%s, Apply", qPrintable(control)) << control << false;
        QTest::addRow("%s, OK", qPrintable(control)) << control << true;
    }
}

void tst_options::everyOptionRefusedWhileOpen() {
    QFETCH(QString, control);
    QFETCH(bool, ok);
    PtyPair mainDevice;
    PtyPair passDevice;
    // The ports open the slave ends under the names COM1 and COM2, while the test keeps the other
    // ends. Both names must be set before the settings are applied and the ports opened.
    qputenv("QUILLON_COM1", mainDevice.slavePath().toLocal8Bit());
    qputenv("QUILLON_COM2", passDevice.slavePath().toLocal8Bit());
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.setSelection(make(0, 5, 1, 0, 0, 2, 0, 0));
    QVERIFY(modCommPortCalls::ApplyPortSettings());
    // A dialog left open while the ports open: F9 is refused, and so is every choice in it.
    dialog.show();
    modCommPortCalls::OpenPorts();
    QVERIFY(m_comm1->PortOpen() && m_comm2->PortOpen());
    const PortConfigurationRecord before = modGlobalVars::PortConfiguration;
    const QString status = m_ui.statusText;
    modMenuCalls::ShowSettings();
    QCOMPARE(m_ui.messages.size(), std::size_t(1));
    // A copy, since the next message is added to the same container and could move its elements.
    const FakeFrontend::Message f9 = m_ui.messages.front();

    auto* option = dialog.findChild<QAbstractButton*>(control);
    QVERIFY(option);
    QTest::mouseClick(option, Qt::LeftButton);
    // The choice is read after the click and not worked out, because a click on an option that is
    // already checked changes nothing while others do.
    const DialogSelection chosen = dialog.selection();
    QTest::mouseClick(ok ? dialog.cmdOK() : dialog.cmdApply(), Qt::LeftButton);
    // If OK had wrongly scheduled the dialog for deletion, it would go now, and the existing()
    // check further down would find it missing.
    flushDeletions();

    QCOMPARE(m_ui.messages.size(), std::size_t(2));
    // Both ways to the refusal, F9 and the dialog's button, must give the very same message.
    QCOMPARE(m_ui.messages.back(), f9);
    QCOMPARE(f9.title, QStringLiteral("Port Is Currently Opened..."));
    const PortConfigurationRecord& after = modGlobalVars::PortConfiguration;
    QCOMPARE(after.PortNum, before.PortNum);
    QCOMPARE(after.settingsText(), before.settingsText());
    QCOMPARE(after.ReplicatePortNum, before.ReplicatePortNum);
    QCOMPARE(m_comm1->CommPort(), 1);
    QCOMPARE(m_comm2->CommPort(), 2);
    QCOMPARE(m_comm1->Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(m_comm2->Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(m_comm1->Handshaking(), 0);
    QCOMPARE(m_comm2->Handshaking(), 0);
    QCOMPARE(m_ui.statusText, status);
    // The dialog stays open with the user's choice, to be applied once the ports are closed.
    QVERIFY(Forms::existing<frmOptions>() && dialog.isVisible());
    QCOMPARE(dialog.selection(), chosen);

    // Both ways, the relay still runs.
    QVERIFY(mainDevice.writeAll("to pass"));
    QVERIFY(passDevice.writeAll("to main"));
    QByteArray atPass;
    QByteArray atMain;
    QElapsedTimer clock;
    clock.start();
    // Both texts are seven bytes long. The test moves the data itself by calling the poll on each
    // turn, and the five-second limit turns a dead relay into a failed comparison instead of a
    // hang.
    while ((atPass.size() < 7 || atMain.size() < 7) && clock.elapsed() < 5000) {
        modTimerCalls::PollIncomingData();
        atPass += passDevice.readAvailable(1);
        atMain += mainDevice.readAvailable(1);
    }
    QCOMPARE(atPass, QByteArray("to pass"));
    QCOMPARE(atMain, QByteArray("to main"));

    // Once the ports are closed the same choice is applied, and a new dialog shows it.
    modCommPortCalls::ClosePorts();
    // The dialog is still open with the refused choice, and the core reads it from there through
    // the front end. The message count stays at two, so this time nothing was refused.
    QVERIFY(modCommPortCalls::ApplyPortSettings());
    QCOMPARE(m_ui.messages.size(), std::size_t(2));
    // Unloading forces the next request to build a dialog from the configuration, so the last
    // comparison proves that the choice was stored and not merely left on screen.
    Forms::unload<frmOptions>();
    flushDeletions();
    QCOMPARE(Forms::instance<frmOptions>().selection(), chosen);
    qputenv("QUILLON_COM1", "/nonexistent/quillon-com1");
    qputenv("QUILLON_COM2", "/nonexistent/quillon-com2");
}

QTEST_MAIN(tst_options)
#include "tst_options.moc"
