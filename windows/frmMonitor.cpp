/*
 * Builds the line monitor window and keeps it in step with state that lives outside it, in
 * modMonitorCalls: the shared log, the stamp form and the captures. The constructor fills the
 * controls from that state and only then connects them. From there on, a change to a setting runs
 * applySettings, which writes all the settings back and refreshes the view. Capture state flows
 * the other way: a timer polls it, and refreshCapture updates the label and the Stop button.
 */
#include "windows/frmMonitor.h"

#include "windows/frmMain.h"
#include "windows/modMonitorWindowCalls.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MonitorView.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include "serial/modMonitorCalls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>

using Controls::caption;
using Controls::pushButton;
using Twips::place;

namespace {

// In twips, like the positions below. The monitor box ends at 120 + 10290 = 10410, which leaves
// the same margin of 120 on the right as on the left.
constexpr double ClientWidth = 10530;
constexpr double ClientHeight = 6555;
// How far the window stands off the main window's corner, so that both title bars show.
constexpr double Cascade = 600;

} // namespace

frmMonitor::frmMonitor() {
    setWindowTitle(QStringLiteral("Line Monitor"));
    // There is no maximize button, in keeping with the fixed client size set below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setFont(Fonts::arial(8.25));
    Forms::setFixedClientSize(*this, ClientWidth, ClientHeight);

    // The view gets a function rather than a value for the stamp form, so it can ask for the
    // current one after applySettings has changed it.
    m_txtMonitor = new MonitorView(
        modMonitorCalls::LineMonitor(), [] { return modMonitorCalls::ShownStampForm; }, this);
    m_txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    m_txtMonitor->setFont(Fonts::terminal(8));
    Controls::nameScrollingBox(m_txtMonitor, QStringLiteral("Line monitor records"));
    m_txtMonitor->setToolTip(QStringLiteral(
        "Both ports' traffic in time order: stamp, direction, length, hex and text"));
    place(m_txtMonitor, 120, 540, 10290, 5295);

    layOutSettings();
    layOutCapture();

    Forms::cascade(*this, Forms::existing<frmMain>(), Cascade);
    // Must follow layOutCapture, which creates the label and the Stop button used here. Without
    // this call the label would stay empty until the first timer tick.
    refreshCapture();
}

// Loads each control from the current settings first and connects the signals last. Connected
// earlier, setting an initial value would run applySettings while other controls were still
// unfilled and overwrite the log's settings with theirs.
void frmMonitor::layOutSettings() {
    caption(this, "lblStampForm", QStringLiteral("Stamps:"), 120, 150, 660);
    m_cboStampForm = new QComboBox(this);
    m_cboStampForm->setObjectName(QStringLiteral("cboStampForm"));
    m_cboStampForm->addItems({QStringLiteral("Local time"), QStringLiteral("Since previous record"),
                              QStringLiteral("Since capture began")});
    m_cboStampForm->setCurrentIndex(static_cast<int>(modMonitorCalls::ShownStampForm));
    m_cboStampForm->setAccessibleName(QStringLiteral("Stamps"));
    place(m_cboStampForm, 840, 105, 2295, 315);

    caption(this, "lblGap", QStringLiteral("New record after idle:"), 3195, 150, 1785);
    m_txtGap = new QDoubleSpinBox(this);
    m_txtGap->setObjectName(QStringLiteral("txtGap"));
    m_txtGap->setAccessibleName(QStringLiteral("New record after idle"));
    place(m_txtGap, 5040, 105, 1095, 315);
    m_cboGapUnit = new QComboBox(this);
    m_cboGapUnit->setObjectName(QStringLiteral("cboGapUnit"));
    m_cboGapUnit->addItems({QStringLiteral("ms"), QStringLiteral("character times")});
    m_cboGapUnit->setAccessibleName(QStringLiteral("Idle gap unit"));
    place(m_cboGapUnit, 6180, 105, 1575, 315);

    m_chkEndByte = new QCheckBox(QStringLiteral("End byte (hex):"), this);
    m_chkEndByte->setObjectName(QStringLiteral("chkEndByte"));
    place(m_chkEndByte, 7920, 105, 1455, 315);
    m_txtEndByte = new QLineEdit(this);
    m_txtEndByte->setObjectName(QStringLiteral("txtEndByte"));
    m_txtEndByte->setAccessibleName(QStringLiteral("End byte in hex"));
    m_txtEndByte->setMaxLength(2);
    // The pattern also accepts an empty box, which applySettings treats as no end byte.
    m_txtEndByte->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), m_txtEndByte));
    // With no end byte set, the box is unchecked but still offers 0A. The value is padded to two
    // digits and put in upper case, so 13 shows as 0D.
    const std::optional<quint8> endByte = modMonitorCalls::LineMonitor().endByte();
    m_chkEndByte->setChecked(endByte.has_value());
    m_txtEndByte->setText(
        QStringLiteral("%1").arg(endByte.value_or(0x0A), 2, 16, QChar(u'0')).toUpper());
    place(m_txtEndByte, 9420, 105, 495, 315);

    const MonitorLog::Gap gap = modMonitorCalls::LineMonitor().gap();
    const bool characters = gap.unit == MonitorLog::Gap::Unit::Characters;
    m_cboGapUnit->setCurrentIndex(characters ? 1 : 0);
    // The range and decimals have to be set before the value, since the spin box clamps and rounds
    // whatever it is given: with no decimals, 3.5 could not be shown.
    setGapRange(characters);
    // The log keeps a time gap in microseconds and the box shows milliseconds, so 100000 appears
    // as 100. Character times are shown unchanged.
    m_txtGap->setValue(characters ? gap.value : gap.value / 1000);

    connect(m_cboStampForm, &QComboBox::currentIndexChanged, this, [this] { applySettings(); });
    connect(m_txtGap, &QDoubleSpinBox::valueChanged, this, [this] { applySettings(); });
    // The unit has its own handler because the number in the box means something else after the
    // change and has to be replaced before it is applied.
    connect(m_cboGapUnit, &QComboBox::currentIndexChanged, this, [this] { gapUnitChanged(); });
    connect(m_chkEndByte, &QCheckBox::toggled, this, [this] { applySettings(); });
    // Runs on each edit, so a single digit already counts: D is applied as 0x0D.
    connect(m_txtEndByte, &QLineEdit::textChanged, this, [this] { applySettings(); });
}

void frmMonitor::layOutCapture() {
    QPushButton* cmdCapture = pushButton(this, "cmdCapture", QStringLiteral("Capture..."),
                                         Twips::rect(120, 6000, 1335, 375));
    cmdCapture->setToolTip(QStringLiteral(
        "Writes the records to a file as they come: .pcapng (Wireshark), .txt (as shown) or .bin "
        "(raw bytes, one file per port and direction)"));
    QPushButton* cmdStopCapture = pushButton(this, "cmdStopCapture", QStringLiteral("Stop Capture"),
                                             Twips::rect(1560, 6000, 1335, 375));
    m_lblCapture = Controls::label(this, "lblCapture", {}, Fonts::arial(8.25));
    m_lblCapture->setAccessibleName(QStringLiteral("Capture state"));
    place(m_lblCapture, 3000, 6060, 5955, 255);
    QPushButton* cmdClearMonitor = pushButton(this, "cmdClearMonitor", QStringLiteral("Clear"),
                                              Twips::rect(9075, 6000, 1335, 375));
    cmdClearMonitor->setToolTip(QStringLiteral("Empties the monitor; a capture goes on"));

    connect(cmdCapture, &QPushButton::clicked, this,
            [this] { modMonitorWindowCalls::ChooseCapture(*this); });
    connect(cmdStopCapture, &QPushButton::clicked, this,
            [] { modMonitorWindowCalls::StopCapture(); });
    connect(cmdClearMonitor, &QPushButton::clicked, this,
            [] { modMonitorCalls::LineMonitor().clear(); });

    // A capture may stop by itself, on a full disk or when the ports close.
    m_tmrCaptureState = new QTimer(this);
    // The label and the Stop button can trail the real state by about a quarter of a second.
    m_tmrCaptureState->setInterval(250);
    connect(m_tmrCaptureState, &QTimer::timeout, this, [this] { refreshCapture(); });
    m_tmrCaptureState->start();
}

// Writes all the settings at once, whichever control changed, so each control must hold a valid
// value by the time this runs.
void frmMonitor::applySettings() {
    MonitorLog& log = modMonitorCalls::LineMonitor();
    // A combo box with nothing selected reports -1, which is raised to 0, the first form. The list
    // order in layOutSettings must match the values of StampForm, as the index is cast directly.
    modMonitorCalls::ShownStampForm =
        static_cast<MonitorText::StampForm>(std::max(0, m_cboStampForm->currentIndex()));
    const bool characters = m_cboGapUnit->currentIndex() == 1;
    // Milliseconds go back to microseconds here, the reverse of the division in layOutSettings:
    // 100 becomes 100000.
    log.setGap(
        {characters ? MonitorLog::Gap::Unit::Characters : MonitorLog::Gap::Unit::Microseconds,
         characters ? m_txtGap->value() : m_txtGap->value() * 1000});
    bool isHex = false;
    const uint endByte = m_txtEndByte->text().toUInt(&isHex, 16);
    // The end byte is set only if the box is checked and the text parses as hex. Empty text fails
    // to parse and so turns the end byte off. Two digits give at most FF, so the cast to quint8
    // loses nothing.
    log.setEndByte(m_chkEndByte->isChecked() && isHex ? std::optional<quint8>(quint8(endByte))
                                                      : std::nullopt);
    m_txtMonitor->refresh();
}

void frmMonitor::gapUnitChanged() {
    const bool characters = m_cboGapUnit->currentIndex() == 1;
    setGapRange(characters);
    // Blocks valueChanged so that the settings are applied once, by the call below, and not a
    // second time by setValue.
    const QSignalBlocker quiet(m_txtGap);
    // 3.5 character times is the silence that ends a Modbus RTU frame.
    m_txtGap->setValue(characters ? 3.5 : 100);
    applySettings();
}

void frmMonitor::setGapRange(bool characters) {
    // Changing the decimals or the range can alter the current value: going from 50000 character
    // times to milliseconds clamps it to 10000. Unblocked, that leftover number would be applied
    // in the new unit.
    const QSignalBlocker quiet(m_txtGap);
    m_txtGap->setDecimals(characters ? 1 : 0);
    m_txtGap->setRange(characters ? 0.5 : 1, characters ? 100000 : 10000);
    m_txtGap->setSingleStep(characters ? 0.5 : 10);
}

// Either capture may be null or stopped, and both may run at once, in which case their paths are
// joined with a comma.
void frmMonitor::refreshCapture() {
    const Capture* user = modMonitorCalls::UserCapture();
    const Capture* commandLine = modMonitorCalls::CommandLineCapture();
    QStringList running;
    for (const Capture* capture : {user, commandLine})
        if (capture && capture->isRunning())
            running << QDir::toNativeSeparators(capture->path());
    const QString text = running.isEmpty() ? QStringLiteral("Not capturing")
                                           : QStringLiteral("Capturing to ") + running.join(u", ");
    // This runs on every tick, so the label is touched only when its text really changes.
    if (m_lblCapture->text() != text)
        m_lblCapture->setText(text);
    // Follows the user's capture alone. One started from the command line is listed in the label
    // but does not enable the button.
    button(QStringLiteral("cmdStopCapture"))->setEnabled(user && user->isRunning());
}

// Looks a button up by object name and returns null if there is none. refreshCapture uses the
// result unchecked, so the name cmdStopCapture must stay the same there and in layOutCapture.
QPushButton* frmMonitor::button(const QString& name) const {
    return findChild<QPushButton*>(name);
}
