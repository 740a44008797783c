#include "windows/frmOptions.h"

#include "serial/PortDevices.h"
#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <optional>

namespace {

// picOptions(0) holds "Select Port" and the check boxes; their places are given in the
// dialog's coordinates, as the layout table lists them.
constexpr double PanelLeft = 120;
constexpr double PanelTop = 120;

[[nodiscard]] QRect onPanel(double left, double top, double width, double height) {
    return Twips::rect(left - PanelLeft, top - PanelTop, width, height);
}

[[nodiscard]] QGroupBox* frame(QWidget* parent, const char* caption, const QRect& geometry) {
    return Controls::frame(parent, QString::fromLatin1(caption), geometry,
                           Fonts::arial(8.25, Fonts::BoldItalic));
}

// A group's option buttons stand one under the other in index order, 360 twips apart.
template <std::size_t N>
void options(std::array<QRadioButton*, N>& group, QGroupBox* parent,
             const std::array<const char*, N>& captions, double left, double firstTop,
             double width) {
    for (std::size_t i = 0; i < N; ++i) {
        group[i] = new QRadioButton(QString::fromLatin1(captions[i]), parent);
        group[i]->setFont(Fonts::arial(8.25));
        Twips::place(group[i], left, firstTop + 360.0 * static_cast<double>(i), width, 255);
    }
}

[[nodiscard]] QCheckBox* checkBox(QWidget* parent, const char* caption, const QRect& geometry) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
    box->setGeometry(geometry);
    return box;
}

// No button is the default button, so Enter never applies a selection by surprise; Enter
// clicks only the button that has the focus.
[[nodiscard]] QPushButton* button(QWidget* parent, const char* caption, const QRect& geometry) {
    auto* push = new PushButton(QString::fromLatin1(caption), parent);
    push->setAutoDefault(false);
    push->setGeometry(geometry);
    return push;
}

// The texts of the configuration fields, each at its option's index.
constexpr std::array<const char*, 6> PortNumbers{"1", "2", "3", "4", "5", "6"};
constexpr std::array<const char*, 10> BaudRates{"300",  "600",   "1200",  "2400",  "4800",
                                                "9600", "19200", "38400", "57600", "115200"};
constexpr std::array<const char*, 3> Parities{"N", "O", "E"};
constexpr std::array<const char*, 2> DataBitTexts{"7", "8"};
constexpr std::array<const char*, 2> StopBitTexts{"1", "2"};
constexpr std::array<const char*, 7> ReplicatePortNumbers{"0", "1", "2", "3", "4", "5", "6"};

template <std::size_t N>
[[nodiscard]] std::optional<int> indexIn(const std::array<const char*, N>& texts,
                                         const QString& text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(texts[i]))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

template <std::size_t N>
[[nodiscard]] std::optional<int> selectedIndex(const std::array<QRadioButton*, N>& group) {
    for (std::size_t i = 0; i < N; ++i) {
        if (group[i]->isChecked())
            return static_cast<int>(i);
    }
    return std::nullopt;
}

// Selecting an option clears the others of its group; none or an index outside the group
// clears them all.
template <std::size_t N>
void select(const std::array<QRadioButton*, N>& group, std::optional<int> index) {
    if (index && *index >= 0 && *index < static_cast<int>(N)) {
        group[static_cast<std::size_t>(*index)]->setChecked(true);
        return;
    }
    for (QRadioButton* option : group) {
        // An exclusive option refuses to clear itself, so lift that for the moment.
        option->setAutoExclusive(false);
        option->setChecked(false);
        option->setAutoExclusive(true);
    }
}

[[nodiscard]] int value(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        break;
    }
    return 2;
}

// 0 clears, 1 checks, anything else greys the box.
void setValue(QCheckBox* box, int boxValue) {
    box->setTristate(boxValue != 0 && boxValue != 1);
    box->setCheckState(boxValue == 0   ? Qt::Unchecked
                       : boxValue == 1 ? Qt::Checked
                                       : Qt::PartiallyChecked);
}

// A description is read in a tool tip and by screen readers: a line a server wrote (its
// signature) may be of any length, so each line and the number of lines are bounded.
constexpr qsizetype LineLimit = 200;
constexpr qsizetype LinesLimit = 12;

[[nodiscard]] QString shortened(const QString& description) {
    QStringList lines = description.split(u'\n');
    if (lines.size() > LinesLimit) {
        lines.resize(LinesLimit);
        lines.back() = QStringLiteral("\u2026");
    }
    for (QString& line : lines) {
        if (line.size() > LineLimit)
            line = line.left(LineLimit - 1) + QChar(0x2026);
    }
    return lines.join(u'\n');
}

} // namespace

frmOptions::frmOptions() {
    setWindowTitle(QStringLiteral(" Communication Settings..."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(Fonts::arial(8.25));
    // A frame's caption sits in its top border, so the options' places inside it hold.
    Forms::setFixedClientSize(*this, 7800, 4980);
    // The native window knows the frame's size, which the centring needs.
    create();
    layOut();
    orderFocus();
    // The options' focus and tool tips are handled by the dialog.
    for (QRadioButton* option : findChildren<QRadioButton*>())
        option->installEventFilter(this);
    initialise();
}

void frmOptions::layOut() {
    m_picOptions = new QWidget(this);
    Twips::place(m_picOptions, PanelLeft, PanelTop, 8265, 4320);

    m_fraSample1 = frame(m_picOptions, "Select Port", onPanel(240, 120, 1455, 2625));
    options(m_optSelectPortNum, m_fraSample1,
            {"COM 1", "COM 2", "COM 3", "COM 4", "COM 5", "COM 6"}, 240, 360, 1095);
    m_chkSoftwareFlowControl =
        checkBox(m_picOptions, "XON/XOFF (Software)", onPanel(5520, 240, 1935, 375));
    m_chkHardwareFlowControl =
        checkBox(m_picOptions, "RTS/CTS (Hardware)", onPanel(5520, 540, 1935, 375));

    m_Frame2 = frame(this, "Baud Rate", Twips::rect(1800, 120, 1815, 4185));
    options(m_optSelectBaudRate, m_Frame2,
            {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", ""},
            240, 240, 1095);
    // The eleventh row, below the tenth that ends at 3735: an option whose caption is the box
    // beside it, so that the box is wide enough for a seven-digit rate in the frame.
    Twips::place(m_optSelectBaudRate[10], 240, 3840, 255, 255);
    m_optSelectBaudRate[10]->setAccessibleName(QStringLiteral("Other baud rate"));
    m_cboOtherBaudRate = new QComboBox(m_Frame2);
    m_cboOtherBaudRate->setEditable(true);
    m_cboOtherBaudRate->setFont(Fonts::arial(8.25));
    for (const qint32 rate : modCommPortCalls::OfferedOtherBauds)
        m_cboOtherBaudRate->addItem(QString::number(rate));
    m_cboOtherBaudRate->setCurrentText(QStringLiteral("250000"));
    m_cboOtherBaudRate->lineEdit()->setValidator(
        new QIntValidator(modCommPortCalls::MinimumOtherBaud, modCommPortCalls::MaximumOtherBaud,
                          m_cboOtherBaudRate));
    m_cboOtherBaudRate->setAccessibleName(QStringLiteral("Other baud rate value"));
    m_cboOtherBaudRate->setToolTip(QStringLiteral("Any whole rate from 50 to 4000000 baud"));
    Twips::place(m_cboOtherBaudRate, 510, 3795, 1185, 315);
    // Typing a rate chooses it.
    connect(m_cboOtherBaudRate, &QComboBox::editTextChanged, m_optSelectBaudRate[10],
            [this] { m_optSelectBaudRate[10]->setChecked(true); });
    m_Frame1 = frame(this, "Parity", Twips::rect(3720, 180, 1455, 1545));
    options(m_optSelectParity, m_Frame1, {"None", "Odd", "Even"}, 360, 360, 855);
    m_Frame3 = frame(this, "Data Bits", Twips::rect(3720, 1860, 1455, 1185));
    options(m_optSelectDataBits, m_Frame3, {"Seven", "Eight"}, 240, 360, 975);
    m_Frame4 = frame(this, "Stop Bit", Twips::rect(3720, 3180, 1455, 1185));
    options(m_optSelectStopBits, m_Frame4, {"One", "Two"}, 240, 360, 975);
    m_Frame5 = frame(this, "Replicate Port Passthru", Twips::rect(5460, 1080, 2235, 2985));
    options(m_optSelectReplicatePortNum, m_Frame5,
            {"Do Not Replicate", "COM 1", "COM 2", "COM 3", "COM 4", "COM 5", "COM 6"}, 240, 360,
            1575);

    m_cmdOK = button(this, "OK", Twips::rect(4170, 4455, 1095, 375));
    m_cmdCancel = button(this, "Cancel", Twips::rect(5400, 4455, 1095, 375));
    m_cmdApply = button(this, "Apply", Twips::rect(6600, 4455, 1095, 375));

    // The design state is the default configuration.
    m_optSelectPortNum[0]->setChecked(true);
    m_optSelectBaudRate[5]->setChecked(true);
    m_optSelectParity[0]->setChecked(true);
    m_optSelectDataBits[1]->setChecked(true);
    m_optSelectStopBits[0]->setChecked(true);
    m_optSelectReplicatePortNum[0]->setChecked(true);

    nameControls();

    connect(m_cmdOK, &QPushButton::clicked, this, &frmOptions::cmdOK_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmOptions::cmdCancel_Click);
    connect(m_cmdApply, &QPushButton::clicked, this, &frmOptions::cmdApply_Click);
}

// The layout table's names; an option is named by its group and index, "optSelectParity(2)".
void frmOptions::nameControls() {
    const auto name = [](QObject* control, const char* text) {
        control->setObjectName(QString::fromLatin1(text));
    };
    name(m_picOptions, "picOptions");
    name(m_fraSample1, "fraSample1");
    name(m_Frame1, "Frame1");
    name(m_Frame2, "Frame2");
    name(m_Frame3, "Frame3");
    name(m_Frame4, "Frame4");
    name(m_Frame5, "Frame5");
    name(m_cboOtherBaudRate, "cboOtherBaudRate");
    name(m_chkSoftwareFlowControl, "chkSoftwareFlowControl");
    name(m_chkHardwareFlowControl, "chkHardwareFlowControl");
    name(m_cmdOK, "cmdOK");
    name(m_cmdCancel, "cmdCancel");
    name(m_cmdApply, "cmdApply");
    const auto group = [](auto& options, const char* text) {
        for (std::size_t i = 0; i < options.size(); ++i)
            options[i]->setObjectName(QStringLiteral("%1(%2)").arg(QLatin1String(text)).arg(i));
    };
    group(m_optSelectPortNum, "optSelectPortNum");
    group(m_optSelectBaudRate, "optSelectBaudRate");
    group(m_optSelectParity, "optSelectParity");
    group(m_optSelectDataBits, "optSelectDataBits");
    group(m_optSelectStopBits, "optSelectStopBits");
    group(m_optSelectReplicatePortNum, "optSelectReplicatePortNum");
}

// The focus goes left to right through the groups, then the pass-through port, then the buttons.
void frmOptions::orderFocus() {
    QList<QWidget*> order;
    order.append({m_optSelectPortNum.begin(), m_optSelectPortNum.end()});
    order.append({m_optSelectBaudRate.begin(), m_optSelectBaudRate.end()});
    order.append({m_optSelectParity.begin(), m_optSelectParity.end()});
    order.append({m_optSelectDataBits.begin(), m_optSelectDataBits.end()});
    order.append({m_optSelectStopBits.begin(), m_optSelectStopBits.end()});
    order << m_chkSoftwareFlowControl << m_chkHardwareFlowControl;
    order.append({m_optSelectReplicatePortNum.begin(), m_optSelectReplicatePortNum.end()});
    // The other rate's box comes last, so that Tab keeps passing from group to group.
    order << m_cmdOK << m_cmdCancel << m_cmdApply << m_cboOtherBaudRate;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

bool frmOptions::eventFilter(QObject* watched, QEvent* event) {
    auto* option = static_cast<QRadioButton*>(watched);
    // The device behind a number may have changed since: told anew when it is about to be read.
    if (const int port = portOf(option);
        port != 0 && (event->type() == QEvent::FocusIn || event->type() == QEvent::ToolTip))
        describePort(port);
    if (event->type() == QEvent::FocusIn)
        focusSelectedOption(option, static_cast<QFocusEvent*>(event)->reason());
    return QDialog::eventFilter(watched, event);
}

// Tab enters an option group at its selected option, from where the arrow keys move the
// selection, rather than at the group's first option.
void frmOptions::focusSelectedOption(QRadioButton* option, Qt::FocusReason reason) {
    if ((reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) || option->isChecked())
        return;
    const QList<QRadioButton*> group =
        option->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    for (QRadioButton* selected : group) {
        if (selected->isChecked()) {
            selected->setFocus(reason);
            return;
        }
    }
}

// Port numbers say nothing on their own, so each "COM n" names the device behind it as it is
// now, both in its tool tip and, for keyboard and screen-reader users, in its accessible
// description.
void frmOptions::describePort(int port) {
    const QString description = shortened(PortDevices::describe(port));
    for (QRadioButton* option : {m_optSelectPortNum[static_cast<std::size_t>(port - 1)],
                                 m_optSelectReplicatePortNum[static_cast<std::size_t>(port)]}) {
        option->setToolTip(description);
        option->setAccessibleDescription(description);
    }
}

int frmOptions::portOf(const QRadioButton* option) const {
    for (int port = 1; port <= 6; ++port) {
        if (option == m_optSelectPortNum[static_cast<std::size_t>(port - 1)] ||
            option == m_optSelectReplicatePortNum[static_cast<std::size_t>(port)])
            return port;
    }
    return 0;
}

void frmOptions::initialise() {
    // 1. Centre the dialog on the screen, and again once it is framed.
    Forms::centre(*this);
    Forms::whenFramed(*this, [this] { Forms::centre(*this); });
    // 2. Select from the configuration; a value the table does not know keeps its fallback.
    const PortConfigurationRecord& config = modGlobalVars::PortConfiguration;
    std::optional<int> baud = indexIn(BaudRates, config.BaudRate);
    if (!baud) {
        DialogSelection other;
        if (modCommPortCalls::SelectSettings(other, config.settingsText()) &&
            other.baudRate == modCommPortCalls::OtherBaudOption) {
            m_cboOtherBaudRate->setCurrentText(config.BaudRate);
            baud = modCommPortCalls::OtherBaudOption;
        }
    }
    select(m_optSelectBaudRate, baud.value_or(5));
    if (const std::optional<int> parity = indexIn(Parities, config.Parity))
        select(m_optSelectParity, parity);
    select(m_optSelectStopBits, indexIn(StopBitTexts, config.StopBits).value_or(0));
    select(m_optSelectDataBits, indexIn(DataBitTexts, config.DataBits).value_or(1));
    select(m_optSelectPortNum, indexIn(PortNumbers, config.PortNum).value_or(0));
    switch (modGlobalVars::MSComm1->Handshaking()) {
    case 0:
        setValue(m_chkHardwareFlowControl, 0);
        setValue(m_chkSoftwareFlowControl, 0);
        break;
    case 1:
        setValue(m_chkHardwareFlowControl, 0);
        setValue(m_chkSoftwareFlowControl, 1);
        break;
    case 2:
        setValue(m_chkHardwareFlowControl, 1);
        setValue(m_chkSoftwareFlowControl, 0);
        break;
    case 3:
        setValue(m_chkHardwareFlowControl, 1);
        setValue(m_chkSoftwareFlowControl, 1);
        break;
    default:
        break;
    }
    select(m_optSelectReplicatePortNum,
           indexIn(ReplicatePortNumbers, config.ReplicatePortNum).value_or(0));
    // 3. Each port option's device, in its tool tip and its accessible description.
    for (int port = 1; port <= 6; ++port)
        describePort(port);
}

DialogSelection frmOptions::selection() const {
    DialogSelection current;
    current.portNum = selectedIndex(m_optSelectPortNum);
    current.baudRate = selectedIndex(m_optSelectBaudRate);
    if (current.baudRate == modCommPortCalls::OtherBaudOption)
        current.otherBaudRate = m_cboOtherBaudRate->currentText().toInt();
    current.dataBits = selectedIndex(m_optSelectDataBits);
    current.parity = selectedIndex(m_optSelectParity);
    current.stopBits = selectedIndex(m_optSelectStopBits);
    current.replicatePortNum = selectedIndex(m_optSelectReplicatePortNum);
    current.hardwareFlowControl = value(m_chkHardwareFlowControl);
    current.softwareFlowControl = value(m_chkSoftwareFlowControl);
    return current;
}

void frmOptions::setSelection(const DialogSelection& chosen) {
    select(m_optSelectPortNum, chosen.portNum);
    if (chosen.baudRate == modCommPortCalls::OtherBaudOption)
        m_cboOtherBaudRate->setCurrentText(QString::number(chosen.otherBaudRate));
    select(m_optSelectBaudRate, chosen.baudRate);
    select(m_optSelectDataBits, chosen.dataBits);
    select(m_optSelectParity, chosen.parity);
    select(m_optSelectStopBits, chosen.stopBits);
    select(m_optSelectReplicatePortNum, chosen.replicatePortNum);
    setValue(m_chkHardwareFlowControl, chosen.hardwareFlowControl);
    setValue(m_chkSoftwareFlowControl, chosen.softwareFlowControl);
}

void frmOptions::reject() {
    m_cmdCancel->click();
}

// Refused while a port is open, the dialog stays with the user's choice until the ports close.
void frmOptions::cmdOK_Click() {
    if (modCommPortCalls::ApplyPortSettings())
        Forms::unload<frmOptions>();
}

void frmOptions::cmdCancel_Click() {
    Forms::unload<frmOptions>();
}

void frmOptions::cmdApply_Click() {
    modCommPortCalls::ApplyPortSettings();
}
