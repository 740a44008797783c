#include "serial/modCommPortCalls.h"

#include "serial/modCoreCalls.h"
#include "serial/modEmulationCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"
#include "serial/modTimerCalls.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>

using namespace modGlobalVars;

namespace modCommPortCalls {

namespace {

const std::array<const char*, 10> BaudRates = {"300",  "600",   "1200",  "2400",  "4800",
                                               "9600", "19200", "38400", "57600", "115200"};
const std::array<const char*, 2> DataBitsTexts = {"7", "8"};
const std::array<const char*, 3> ParityTexts = {"N", "O", "E"};
const std::array<const char*, 2> StopBitsTexts = {"1", "2"};

constexpr int DisplayLimit = 32767;
// A message quotes at most this much of what was typed.
constexpr int QuoteLimit = 40;

// The group rule: the selected option decides; with none (or one out of range) the
// fallback option is taken and becomes selected.
int chosen(std::optional<int>& option, int count, int fallback) {
    if (!option || *option < 0 || *option >= count)
        option = fallback;
    return *option;
}

// A refused property write is skipped and the next step runs.
template <class Write> void skipOnFailure(Write write) {
    try {
        write();
    } catch (const CommError&) {
    }
}

// A property write that tells whether the control took it.
template <class Write> bool accepted(Write write) {
    try {
        write();
        return true;
    } catch (const CommError&) {
        return false;
    }
}

// A flash shorter than one refresh of the screen is mostly never shown, so every flash keeps its
// bright colour for one refresh period of the LED's screen: the first repaint shows it, one
// sleep holds it, and the other repaints follow. No device waits for it: the relay runs in the
// I/O threads, and one sleep rather than one per repaint leaves them the processor.
void flash(Led led, quint32 bright, quint32 dim, int brightRepaints) {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    Ui->setLedColor(led, bright);
    Ui->refreshLed(led);
    const qint64 dimDue = clock.nsecsElapsed() + qint64(Ui->ledRefreshPeriodMs(led) * 1e6);
    for (qint64 left = dimDue - clock.nsecsElapsed(); left > 0;
         left = dimDue - clock.nsecsElapsed())
        QThread::usleep(static_cast<unsigned long>(std::max<qint64>(1, left / 1000)));
    for (int i = 1; i < brightRepaints; ++i) {
        Ui->setLedColor(led, bright);
        Ui->refreshLed(led);
    }
    Ui->setLedColor(led, dim);
    Ui->refreshLed(led);
}

constexpr quint32 TxBright = 0x0000FF00;
constexpr quint32 TxDim = 0x00008000;
constexpr quint32 RxBright = 0x0000FFFF;
constexpr quint32 RxDim = 0x00008080;

void setDefaults(MSComm& port) {
    skipOnFailure([&] { port.setCommPort(1); });
    skipOnFailure([&] { port.setSettings(QStringLiteral("9600,N,8,1")); });
    skipOnFailure([&] { port.setHandshaking(0); });
}

void closeIfOpen(MSComm& port) {
    if (port.PortOpen())
        port.setPortOpen(false);
}

// Closes both ports; returns what each close could not send, in one text (empty if all went).
QString closeBoth() {
    QStringList unsent;
    for (MSComm* port : {MSComm1, MSComm2}) {
        try {
            closeIfOpen(*port);
        } catch (const CommError& error) {
            unsent << error.reason();
        }
        modMonitorCalls::Closed(*port);
    }
    return unsent.join(u' ');
}

QString role(const MSComm* port) {
    return port == MSComm1 ? QStringLiteral("main port") : QStringLiteral("pass-through port");
}

QString lost(const MSComm* port, qint64 bytes) {
    if (bytes == 0)
        return {};
    return QStringLiteral(" %1%2 byte(s) queued for the %3 COM %4 could not be sent.")
        .arg(port->unsentMayBeMore() ? QStringLiteral("at least ") : QString())
        .arg(bytes)
        .arg(role(port))
        .arg(port->CommPort());
}

// What a port received and the poll has not taken yet, as far as the port can still say.
QByteArray takeRemaining(MSComm& port) {
    if (!port.PortOpen())
        return {};
    try {
        port.stopReading();
        return port.Input();
    } catch (const CommError&) {
        return {};
    }
}

// The option of a group whose text is this one, if the group has it.
template <std::size_t N>
std::optional<int> optionOf(const std::array<const char*, N>& texts, const QString& text) {
    for (std::size_t i = 0; i < N; ++i)
        if (text == QLatin1String(texts[i]))
            return static_cast<int>(i);
    return std::nullopt;
}

QString quoted(const QString& text) {
    return text.size() <= QuoteLimit ? text : text.left(QuoteLimit) + QStringLiteral("...");
}

} // namespace

void SetDefaultPortConfiguration() {
    setDefaults(*MSComm1);
    PortConfiguration = {"1", "9600", "N", "8", "1", "0"};
    setDefaults(*MSComm2);
}

bool ConfigurationLocked() {
    if (!MSComm1->PortOpen() && !MSComm2->PortOpen())
        return false;
    Ui->messageBox(QStringLiteral("You currently have the Port Opened!  You must close the port "
                                  "before changing the configuration."),
                   QStringLiteral("Port Is Currently Opened..."));
    return true;
}

bool ApplyPortSettings() {
    if (ConfigurationLocked())
        return false;
    DialogSelection selection = Ui->optionsSelection();
    const DialogSelection asRead = selection;

    // Each field takes its new text only once the control has taken the change, so the record
    // and the status line never name a port or settings that the controls do not hold.
    const int port = chosen(selection.portNum, 6, 0) + 1;
    if (accepted([&] { MSComm1->setCommPort(port); }))
        PortConfiguration.PortNum = QString::number(port);

    PortConfigurationRecord line = PortConfiguration;
    // "Other" without a rate in range falls back as a group without a selection does.
    if (selection.baudRate == OtherBaudOption &&
        (selection.otherBaudRate < MinimumOtherBaud || selection.otherBaudRate > MaximumOtherBaud))
        selection.baudRate.reset();
    const int baud = chosen(selection.baudRate, BaudRates.size() + 1, 5);
    line.BaudRate = baud == OtherBaudOption ? QString::number(selection.otherBaudRate)
                                            : QString::fromLatin1(BaudRates[baud]);
    line.DataBits =
        QString::fromLatin1(DataBitsTexts[chosen(selection.dataBits, DataBitsTexts.size(), 1)]);
    line.Parity = QString::fromLatin1(ParityTexts[chosen(selection.parity, ParityTexts.size(), 0)]);
    line.StopBits =
        QString::fromLatin1(StopBitsTexts[chosen(selection.stopBits, StopBitsTexts.size(), 0)]);
    if (accepted([&] { MSComm1->setSettings(line.settingsText()); }))
        PortConfiguration = line;

    const int h = selection.hardwareFlowControl;
    const int s = selection.softwareFlowControl;
    if ((h == 0 || h == 1) && (s == 0 || s == 1))
        skipOnFailure([&] { MSComm1->setHandshaking(h * 2 + s); });

    const int replicate = chosen(selection.replicatePortNum, 7, 0);
    if (accepted([&] { MSComm2->setCommPort(replicate == 0 ? 1 : replicate); }))
        PortConfiguration.ReplicatePortNum = QString::number(replicate);

    CopyPortSettingsToPassPort();
    Ui->setViewPassthruEnabled(PortConfiguration.ReplicatePortNum != u"0");
    if (selection != asRead)
        Ui->setOptionsSelection(selection);
    modCoreCalls::UpdateStatusBar();
    return true;
}

void CopyPortSettingsToPassPort() {
    skipOnFailure([] { MSComm2->setSettings(MSComm1->Settings()); });
    skipOnFailure([] { MSComm2->setHandshaking(MSComm1->Handshaking()); });
}

bool SelectSettings(DialogSelection& selection, const QString& settings) {
    const QStringList fields = settings.split(u',');
    if (fields.size() != 4)
        return false;
    std::optional<int> baudRate = optionOf(BaudRates, fields[0]);
    qint32 otherBaud = 0;
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{1,6}$"));
    if (!baudRate && digits.match(fields[0]).hasMatch()) {
        otherBaud = fields[0].toInt();
        if (otherBaud >= MinimumOtherBaud && otherBaud <= MaximumOtherBaud)
            baudRate = OtherBaudOption;
    }
    const std::optional<int> parity = optionOf(ParityTexts, fields[1]);
    const std::optional<int> dataBits = optionOf(DataBitsTexts, fields[2]);
    const std::optional<int> stopBits = optionOf(StopBitsTexts, fields[3]);
    if (!baudRate || !parity || !dataBits || !stopBits)
        return false;
    selection.baudRate = baudRate;
    if (baudRate == OtherBaudOption)
        selection.otherBaudRate = otherBaud;
    selection.parity = parity;
    selection.dataBits = dataBits;
    selection.stopBits = stopBits;
    return true;
}

void ApplyStartChoice(const StartChoice& choice) {
    if (!choice.settings && !choice.replicatePortNum && !choice.handshaking)
        return;
    DialogSelection selection = Ui->optionsSelection();
    // The command line has checked the text, so the dialog offers it.
    if (choice.settings && !SelectSettings(selection, *choice.settings))
        return;
    if (choice.replicatePortNum)
        selection.replicatePortNum = choice.replicatePortNum;
    if (choice.handshaking) {
        selection.hardwareFlowControl = *choice.handshaking / 2;
        selection.softwareFlowControl = *choice.handshaking % 2;
    }
    Ui->setOptionsSelection(selection);
    ApplyPortSettings();
}

void OpenPorts() {
    MSComm1->setRelayTarget(MSComm2);
    MSComm2->setRelayTarget(MSComm1);
    modEmulationCalls::AttachPorts();
    try {
        MSComm1->setPortOpen(true);
        modMonitorCalls::Opened(*MSComm1);
        Ui->setLedVisible(Led::MainTx, true);
        Ui->setLedVisible(Led::MainRx, true);
        if (PortConfiguration.ReplicatePortNum != u"0") {
            MSComm2->setPortOpen(true);
            modMonitorCalls::Opened(*MSComm2);
            Ui->setLedVisible(Led::PassRx, true);
            Ui->setLedVisible(Led::PassTx, true);
        }
        modCoreCalls::UpdateStatusBar();
        modEmulationCalls::PortsOpened();
    } catch (const CommError& error) {
        // A port that was already open may have had bytes queued; the box names them.
        QString detail = error.reason();
        if (const QString unsent = closeBoth(); !unsent.isEmpty())
            detail += u' ' + unsent;
        Ui->messageBox(QStringLiteral("Error Opening the Port!"), QStringLiteral("Comm Error"),
                       detail);
        modCoreCalls::UpdateStatusBar();
    }
}

void ClosePorts() {
    // Nothing read from a device is dropped: reading stops, what the devices still held goes
    // through the relay, and the poll takes what came since the last tick into the logs
    // before the ports close.
    for (MSComm* port : {MSComm1, MSComm2})
        if (port->PortOpen())
            port->stopReading();
    modTimerCalls::PollIncomingData();
    // Bytes that could not be sent are reported, but the ports are closed all the same.
    const QString unsent = closeBoth();
    for (Led led : {Led::MainRx, Led::MainTx, Led::PassRx, Led::PassTx})
        Ui->setLedVisible(led, false);
    modCoreCalls::UpdateStatusBar();
    if (!unsent.isEmpty())
        Ui->messageBox(QStringLiteral("Error Closing the Port!"), QStringLiteral("Comm Error"),
                       unsent);
}

void CloseAfterFault(const MSComm* failed, const CommError& error, const MSComm* notSentTo,
                     qint64 notSent) {
    qint64 notRelayed[2] = {notSentTo == MSComm1 ? notSent : 0, notSentTo == MSComm2 ? notSent : 0};
    const QByteArray fromMain = takeRemaining(*MSComm1);
    const QByteArray fromPass = takeRemaining(*MSComm2);
    // The control relayed these as it read them; what the other port could not send, its
    // close counts.
    const std::vector<std::vector<SharedBytes>> kept = modMonitorCalls::Took(
        {{MSComm1, fromMain, MSComm1->takeRelayed() > 0 ? MSComm2 : nullptr},
         {MSComm2, fromPass, MSComm2->takeRelayed() > 0 ? MSComm1 : nullptr}});
    MainPortLog().append(kept[0]);
    PassPortLog().append(kept[1]);
    modMonitorCalls::DeviceGone(*failed, error);

    qint64 unsent[2] = {};
    for (int i = 0; i < 2; ++i) {
        MSComm* port = i == 0 ? MSComm1 : MSComm2;
        try {
            unsent[i] = port->close();
        } catch (const CommError&) {
        }
        modMonitorCalls::Closed(*port);
    }
    for (Led led : {Led::MainRx, Led::MainTx, Led::PassRx, Led::PassTx})
        Ui->setLedVisible(led, false);
    modCoreCalls::UpdateStatusBar();

    // The control's reason names the port, its device and the cause.
    QString detail = QStringLiteral("On the %1: %2").arg(role(failed), error.reason());
    detail += lost(MSComm1, unsent[0] + notRelayed[0]) + lost(MSComm2, unsent[1] + notRelayed[1]);
    Ui->messageBox(QStringLiteral("Both ports were closed."), QStringLiteral("Comm Error"), detail);
}

void AddToStringToSend(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    StringToSend.append(bytes);
    RefreshStringToSend();
}

void RefreshStringToSend() {
    Ui->setByteCountCaption(QStringLiteral("Bytes:  ") + QString::number(StringToSend.size()));
    Ui->setStringToSendText({});
    if (StringToSend.isEmpty())
        return;
    // The box shows at most this many bytes; the buffer itself is never cut.
    if (StringToSend.size() > DisplayLimit) {
        Ui->messageBox(QStringLiteral("Error encountered while parsing \"Send String\" buffer"),
                       QStringLiteral("Parsing Error"));
        return;
    }
    QByteArray rendering;
    rendering.reserve(StringToSend.size());
    for (const char byte : std::as_const(StringToSend)) {
        if (byte == '\0')
            rendering.append("\\x00");
        else if (byte == '\xFF')
            rendering.append("\\xFF");
        else
            rendering.append(byte);
    }
    Ui->setStringToSendText(rendering);
}

void ClearStringToSend() {
    StringToSend.clear();
    RefreshStringToSend();
}

void SendString() {
    if (!MSComm1->PortOpen()) {
        Ui->messageBox(QStringLiteral("The com port is not open...you must open the port first!"),
                       {});
        return;
    }
    if (StringToSend.isEmpty()) {
        Ui->messageBox(QStringLiteral("There are no bytes to send to the com port"), {});
        return;
    }
    try {
        MSComm1->setOutput(StringToSend);
        modMonitorCalls::Sent(*MSComm1, StringToSend);
    } catch (const CommError& error) {
        // The port is open, so the write failed on a fault: handled once, as the poll does.
        CloseAfterFault(MSComm1, error, MSComm1, StringToSend.size());
        return;
    }
    FlashMainPortTxLed();
}

void AddAsciiBytes() {
    const QString text = Ui->asciiEntryText();
    // A character beyond Latin-1 has no single byte; sending a stand-in would be a lie.
    for (const char32_t c : text.toUcs4()) {
        if (c > 0xFF) {
            Ui->messageBox(QStringLiteral("The character \"%1\" (U+%2) cannot be sent as one byte: "
                                          "only characters U+0000 to U+00FF can. Nothing was "
                                          "added.")
                               .arg(QString::fromUcs4(&c, 1))
                               .arg(QString::number(c, 16).toUpper().rightJustified(4, u'0')),
                           {});
            return;
        }
    }
    AddToStringToSend(text.toLatin1());
}

void AddCharCode() {
    const QString text = Ui->charCodeEntryText();
    if (text.isEmpty())
        return;
    const QString number = text.trimmed();
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(number).hasMatch()) {
        Ui->messageBox(QStringLiteral("\"%1\" is not a whole number. Enter a character code from "
                                      "0 to 255.")
                           .arg(quoted(text)),
                       {});
        return;
    }
    bool fits = false;
    const qlonglong code = number.toLongLong(&fits);
    if (!fits || code < 0 || code > 255) {
        Ui->messageBox(QStringLiteral("%1 is outside 0 to 255. Enter a character code from 0 to "
                                      "255.")
                           .arg(quoted(number)),
                       {});
        return;
    }
    AddToStringToSend(QByteArray(1, static_cast<char>(code)));
}

void AddControlCode(char code) {
    AddToStringToSend(QByteArray(1, code));
}

void FlashMainPortTxLed() {
    flash(Led::MainTx, TxBright, TxDim, 251);
}
void FlashMainPortRxLed() {
    flash(Led::MainRx, RxBright, RxDim, 250);
}
void FlashPassPortTxLed() {
    flash(Led::PassTx, TxBright, TxDim, 251);
}
void FlashPassPortRxLed() {
    flash(Led::PassRx, RxBright, RxDim, 250);
}

void ClearReceiveBuffer() {
    MainPortLog().clear();
    PassPortLog().clear();
}

} // namespace modCommPortCalls
