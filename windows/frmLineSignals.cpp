/*
 * Shows the control lines of two serial ports and switches them, with the ports and not the
 * widgets holding the true state. The constructor calls layOutPort for each port, adds the shared
 * pulse and BREAK lengths and the breakout box, then starts a timer whose tick runs refresh and,
 * through it, refreshPort. Clicks go the other way, through modLineCalls to the port, and the next
 * tick writes what the port reports back over the boxes. Both ports are reached through MSComm1
 * and MSComm2, so these must be set before the window is built and stay valid while its timer
 * runs.
 */
#include "windows/frmLineSignals.h"

#include "windows/frmMain.h"
#include "windows/modLineWindowCalls.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LedShape.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include "serial/modGlobalVars.h"
#include "serial/modLineCalls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

using Twips::place;

namespace {

// All sizes here are in twips, 1440 to the inch. The width is the sum of the layout: a margin of
// 120, a frame of 3720, a gap of 120, the second frame from 3960 to 7680 and a last margin of 120
// give 7800. A wider frame needs a new left for the second port as well.
constexpr double ClientWidth = 7800;
constexpr double ClientHeight = 4500;
constexpr double FrameWidth = 3720;
constexpr double FrameHeight = 3360;
// Below the main window's corner, and further than the monitor, so that all title bars show.
constexpr double Cascade = 1200;
// How often the window shows the lines anew: as often as the lines are looked at.
constexpr int RefreshMs = 20;

// Lit as the activity LEDs' bright green, dark as their dim one.
constexpr quint32 Lit = 0x0000FF00;
constexpr quint32 Dark = 0x00004000;

// The order is fixed: refreshPort fills its lit array as CTS, DSR, DCD, RI and pairs it with the
// LEDs by index, so a name moved here would label another line's LED.
const char* const InputNames[] = {"CTS", "DSR", "DCD", "RI"};
const char* const InputDescriptions[] = {"Clear To Send", "Data Set Ready", "Data Carrier Detect",
                                         "Ring Indicator"};

// The Latin-1 copy of the name lives only until the call to Controls::label returns, so its
// pointer must not be kept.
QLabel* label(QWidget* parent, const QString& name, const QString& text, double left, double top,
              double width, double height = 255, Qt::Alignment alignment = Qt::AlignLeft) {
    QLabel* caption =
        Controls::label(parent, name.toLatin1().constData(), text, Fonts::arial(8.25), alignment);
    place(caption, left, top, width, height);
    return caption;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& text, double left,
                    double top, double width) {
    auto* push = new PushButton(text, parent);
    push->setObjectName(name);
    push->setFont(Fonts::arial(8.25));
    push->setAutoDefault(false);
    place(push, left, top, width, 315);
    return push;
}

QCheckBox* checkBox(QWidget* parent, const QString& name, const QString& text, double left,
                    double top, double width) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setFont(Fonts::arial(8.25));
    place(box, left, top, width, 255);
    return box;
}

// The row number is the value: layOutPort selects a row by casting the port's stored choice to
// int, so the order Raise, Lower, Keep must match the numbers behind LinesAtOpen.
QComboBox* atOpen(QWidget* parent, const QString& name, const QString& accessible, double left,
                  double top) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setFont(Fonts::arial(8.25));
    combo->addItems({QStringLiteral("Raise at open"), QStringLiteral("Lower at open"),
                     QStringLiteral("Keep at open")});
    combo->setAccessibleName(accessible);
    place(combo, left, top, 1575, 315);
    return combo;
}

// The range is set before the value because a new spin box stops at 99 and would cut a larger
// start value down to that. The lower limit of 1 also keeps 0 out of the timed pulses and BREAKs,
// as 0 is what Hold BREAK passes to SendBreak.
QSpinBox* milliseconds(QWidget* parent, const QString& name, const QString& accessible, int value,
                       double left, double top) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setFont(Fonts::arial(8.25));
    spin->setRange(1, 60000);
    spin->setSuffix(QStringLiteral(" ms"));
    spin->setValue(value);
    spin->setAccessibleName(accessible);
    place(spin, left, top, 1095, 315);
    return spin;
}

// Looks the port up at each call, so the click handlers can capture a plain index instead of a
// pointer. Any index but 0 gives the pass-through port.
MSComm& comm(int index) {
    return index == 0 ? *modGlobalVars::MSComm1 : *modGlobalVars::MSComm2;
}

} // namespace

frmLineSignals::frmLineSignals() {
    setWindowTitle(QStringLiteral("Line Signals"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setFont(Fonts::arial(8.25));
    Forms::setFixedClientSize(*this, ClientWidth, ClientHeight);

    layOutPort(0, QStringLiteral("Main Port"), 120);
    layOutPort(1, QStringLiteral("Pass-through Port"), 3960);

    label(this, QStringLiteral("lblPulseMs"), QStringLiteral("Pulse:"), 120, 3615, 600, 255,
          Qt::AlignRight);
    m_txtPulseMs = milliseconds(this, QStringLiteral("txtPulseMs"),
                                QStringLiteral("Pulse length in milliseconds"),
                                modLineCalls::DefaultPulseMs, 780, 3570);
    label(this, QStringLiteral("lblBreakMs"), QStringLiteral("Break:"), 1935, 3615, 600, 255,
          Qt::AlignRight);
    m_txtBreakMs = milliseconds(this, QStringLiteral("txtBreakMs"),
                                QStringLiteral("BREAK length in milliseconds"),
                                modLineCalls::DefaultBreakMs, 2595, 3570);
    m_chkBreakout = checkBox(this, QStringLiteral("chkBreakout"),
                             QStringLiteral("Breakout box: pass BREAK across, DTR/RTS follow the "
                                            "other port's DSR/CTS (from the next open)"),
                             120, 4020, 7560);
    // Ticked before the connection is made: toggled also fires on changes made by code, so the
    // other order could call SetBreakout merely because the window opened.
    m_chkBreakout->setChecked(modGlobalVars::MSComm1->breakout());
    connect(m_chkBreakout, &QCheckBox::toggled, this,
            [](bool on) { modLineCalls::SetBreakout(on); });

    m_tmrRefresh = new QTimer(this);
    m_tmrRefresh->setInterval(RefreshMs);
    connect(m_tmrRefresh, &QTimer::timeout, this, &frmLineSignals::refresh);
    m_tmrRefresh->start();
    // Fills the window at once, since the timer's first tick comes only after a full interval and
    // the LEDs, titles and counts would stay at their blank start state until then.
    refresh();

    Forms::cascade(*this, Forms::existing<frmMain>(), Cascade);
}

// Builds one port's frame and stores its widgets in m_ports, where refreshPort finds them by the
// same index. Object names carry that index, as in chkDtr(0) and chkDtr(1), so the two ports'
// widgets stay distinct. The pulse and BREAK spin boxes don't exist yet when this runs; the
// handlers read them through this at the time of a click, by which time the constructor has made
// them.
void frmLineSignals::layOutPort(int index, const QString& caption, double left) {
    PortControls& c = m_ports[static_cast<std::size_t>(index)];
    const QString suffix = QStringLiteral("(%1)").arg(index);
    const QString who =
        index == 0 ? QStringLiteral("main port") : QStringLiteral("pass-through port");
    c.frame = Controls::frame(this, caption, Twips::rect(left, 120, FrameWidth, FrameHeight),
                              Fonts::arial(8.25, Fonts::BoldItalic));
    c.frame->setObjectName(QStringLiteral("fraPort") + suffix);
    QWidget* f = c.frame;

    for (int i = 0; i < 4; ++i) {
        const QString name = QString::fromLatin1(InputNames[i]);
        LedShape* led = new LedShape(Colours::fromBgr(Dark), f);
        led->setObjectName(QStringLiteral("led%1%2").arg(name, suffix));
        led->setAccessibleName(QStringLiteral("%1 of the %2").arg(name, who));
        led->setToolTip(QString::fromLatin1(InputDescriptions[i]));
        // LED and caption share a centre line: for i = 1 the LED runs from 1200 to 1500 and the
        // caption from 1080 to 1620, both centred on 1350. Change the two offsets together.
        place(led, 360 + 840.0 * i, 360, 300, 300);
        c.leds[static_cast<std::size_t>(i)] = led;
        label(f, QStringLiteral("lbl%1%2").arg(name, suffix), name, 240 + 840.0 * i, 690, 540, 255,
              Qt::AlignHCenter);
    }

    c.chkDtr =
        checkBox(f, QStringLiteral("chkDtr") + suffix, QStringLiteral("DTR"), 240, 1140, 735);
    c.chkDtr->setAccessibleName(QStringLiteral("DTR of the %1").arg(who));
    c.cmdPulseDtr =
        button(f, QStringLiteral("cmdPulseDtr") + suffix, QStringLiteral("Pulse"), 1020, 1110, 855);
    c.cmdPulseDtr->setAccessibleName(QStringLiteral("Pulse DTR of the %1").arg(who));
    c.cboDtrAtOpen = atOpen(f, QStringLiteral("cboDtrAtOpen") + suffix,
                            QStringLiteral("DTR at open of the %1").arg(who), 2040, 1110);

    c.chkRts =
        checkBox(f, QStringLiteral("chkRts") + suffix, QStringLiteral("RTS"), 240, 1590, 735);
    c.chkRts->setAccessibleName(QStringLiteral("RTS of the %1").arg(who));
    c.cmdPulseRts =
        button(f, QStringLiteral("cmdPulseRts") + suffix, QStringLiteral("Pulse"), 1020, 1560, 855);
    c.cmdPulseRts->setAccessibleName(QStringLiteral("Pulse RTS of the %1").arg(who));
    c.cboRtsAtOpen = atOpen(f, QStringLiteral("cboRtsAtOpen") + suffix,
                            QStringLiteral("RTS at open of the %1").arg(who), 2040, 1560);
    c.lblRtsReason = label(f, QStringLiteral("lblRtsReason") + suffix, {}, 240, 1935, 3240);

    c.cmdSendBreak = button(f, QStringLiteral("cmdSendBreak") + suffix,
                            QStringLiteral("Send Break"), 240, 2310, 1335);
    c.cmdSendBreak->setAccessibleName(QStringLiteral("Send BREAK on the %1").arg(who));
    c.chkHoldBreak = checkBox(f, QStringLiteral("chkHoldBreak") + suffix,
                              QStringLiteral("Hold BREAK"), 1800, 2340, 1455);
    c.chkHoldBreak->setAccessibleName(QStringLiteral("Hold BREAK on the %1").arg(who));
    c.lblCounts = label(f, QStringLiteral("lblCounts") + suffix, {}, 240, 2760, 3240, 480);
    c.lblCounts->setAccessibleName(QStringLiteral("Line errors of the %1").arg(who));

    // The combo boxes are read from the port only here. The refresh leaves them alone, so a choice
    // made elsewhere while the window is open doesn't show in them.
    const LinesAtOpen chosen = comm(index).linesAtOpen();
    c.cboDtrAtOpen->setCurrentIndex(int(chosen.dtr));
    c.cboRtsAtOpen->setCurrentIndex(int(chosen.rts));

    // Uses clicked, which only the user causes, because refreshPort calls setChecked on these
    // boxes at each tick. With toggled, a line that changed by itself would come back to the port
    // as a command.
    connect(c.chkDtr, &QCheckBox::clicked, this,
            [index](bool on) { modLineCalls::SetDtr(comm(index), on); });
    connect(c.chkRts, &QCheckBox::clicked, this,
            [index](bool on) { modLineCalls::SetRts(comm(index), on); });
    connect(c.cmdPulseDtr, &QPushButton::clicked, this,
            [this, index] { modLineCalls::PulseDtr(comm(index), m_txtPulseMs->value()); });
    connect(c.cmdPulseRts, &QPushButton::clicked, this,
            [this, index] { modLineCalls::PulseRts(comm(index), m_txtPulseMs->value()); });
    connect(c.cmdSendBreak, &QPushButton::clicked, this,
            [this, index] { modLineCalls::SendBreak(comm(index), m_txtBreakMs->value()); });
    // A hold is a BREAK of length 0, ended by EndBreak when the box is unticked, while the Send
    // Break button passes a length of at least 1 ms.
    connect(c.chkHoldBreak, &QCheckBox::clicked, this, [index](bool on) {
        on ? modLineCalls::SendBreak(comm(index), 0) : modLineCalls::EndBreak(comm(index));
    });
    connect(c.cboDtrAtOpen, &QComboBox::activated, this,
            [index] { modLineWindowCalls::TakeLinesAtOpen(index); });
    connect(c.cboRtsAtOpen, &QComboBox::activated, this,
            [index] { modLineWindowCalls::TakeLinesAtOpen(index); });
}

void frmLineSignals::refresh() {
    refreshPort(0, *modGlobalVars::MSComm1);
    refreshPort(1, *modGlobalVars::MSComm2);
}

// Copies the port's state into its controls. Lines and counts are each fetched once, so that the
// LEDs, switches and texts of one pass agree with each other.
void frmLineSignals::refreshPort(int index, MSComm& port) {
    PortControls& c = m_ports[static_cast<std::size_t>(index)];
    const bool open = port.PortOpen();
    const ModemLines lines = port.modemLines();
    const LineCounts counts = port.lineCounts();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A changed ring count lights RI even if the line has already dropped between two ticks. Each
    // sighting moves the end on: one at 1000 ms keeps the LED lit until 1500, another at 1200
    // until 1700.
    if (lines.ri || counts.rings != c.rings)
        c.ringLitUntilMs = now + ringHoldMs;
    c.rings = counts.rings;
    const bool lit[] = {lines.cts, lines.dsr, lines.dcd, now < c.ringLitUntilMs};
    for (std::size_t i = 0; i < 4; ++i) {
        const quint32 colour = lit[i] ? Lit : Dark;
        // Repaints only on a change, as this runs fifty times a second for each of eight LEDs.
        if (c.leds[i]->backColor() != Colours::fromBgr(colour)) {
            c.leds[i]->setBackColor(Colours::fromBgr(colour));
            c.leds[i]->update();
        }
        c.leds[i]->setAccessibleDescription(lit[i] ? QStringLiteral("on") : QStringLiteral("off"));
    }
    // The main port's COM number shows whether or not it is open, the pass-through port's only
    // while it is open.
    c.frame->setTitle(index == 0 ? QStringLiteral("Main Port (COM %1)").arg(port.CommPort())
                      : open     ? QStringLiteral("Pass-through Port (COM %1)").arg(port.CommPort())
                                 : QStringLiteral("Pass-through Port"));
    // An empty text means that RTS may be switched. Otherwise it is the reason why not, which
    // disables the RTS switch and pulse and is shown as label, tool tip and spoken description.
    const QString rtsLocked = modLineCalls::RtsLocked(port);
    c.chkDtr->setEnabled(open);
    c.chkDtr->setChecked(lines.dtr);
    c.chkRts->setEnabled(open && rtsLocked.isEmpty());
    c.chkRts->setChecked(lines.rts);
    c.cmdPulseDtr->setEnabled(open);
    c.cmdPulseRts->setEnabled(open && rtsLocked.isEmpty());
    c.lblRtsReason->setText(rtsLocked);
    c.chkRts->setToolTip(rtsLocked);
    c.chkRts->setAccessibleDescription(rtsLocked);
    c.cmdSendBreak->setEnabled(open);
    c.chkHoldBreak->setEnabled(open);
    // The tick can only be taken away here, never set: it goes when the port no longer sends
    // BREAK, and a timed BREAK from the button doesn't tick the box.
    c.chkHoldBreak->setChecked(port.sendingBreak() && c.chkHoldBreak->isChecked());
    // Each arg call fills the lowest marker still left, so the order of the calls must follow the
    // numbers in the text.
    c.lblCounts->setText(QStringLiteral("BREAKs %1   Framing %2   Parity %3\nOverrun %4   "
                                        "Marked bytes %5")
                             .arg(counts.breaks)
                             .arg(counts.framing)
                             .arg(counts.parity)
                             .arg(counts.overrun)
                             .arg(counts.marked));
}
