/*
 * Builds the main window, publishes its two serial ports to the rest of the program and drives the
 * polling that keeps it running. The constructor lays out the widgets and menus, then load sets
 * the globals Ui, MSComm1 and MSComm2, configures the ports and prepares the receive windows, and
 * bindTimers starts the two polling timers last. Buttons and menu items hold no logic of their
 * own: they call free functions in the mod namespaces, most of which take no window or port. The
 * globals point into this object, so the destructor clears them again.
 */
#include "windows/frmMain.h"

#include "windows/WindowsFrontend.h"
#include "windows/frmHexRx.h"
#include "windows/frmOptions.h"
#include "windows/frmPassHexRx.h"
#include "windows/frmPassThruRx.h"
#include "windows/modDockingCalls.h"
#include "windows/modEmulationWindowCalls.h"
#include "windows/modLineWindowCalls.h"
#include "windows/modMenuCalls.h"
#include "windows/modMonitorWindowCalls.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LedShape.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/LogViewAccessible.h"
#include "windows/toolkit/MenuItemAccessible.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/StatusPane.h"
#include "windows/toolkit/Twips.h"
#include "windows/toolkit/WrapCheckBox.h"

#include "serial/CodePage437.h"
#include "serial/modCommPortCalls.h"
#include "serial/modCoreCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modTimerCalls.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <climits>

using Twips::place;

namespace {

// In twips, with the status bar counted in the height: the central widget gets 5235 - 375 = 4860.
// The menu bar comes on top of that.
constexpr double ClientWidth = 10530;
constexpr double ClientHeight = 5235;
constexpr double StatusBarHeight = 375;

// The parameter place is a finished pixel rectangle from Twips::rect and hides the function
// Twips::place, which takes twips. The same holds for the other helpers with a parameter of that
// name.
QGroupBox* frame(QWidget* parent, const char* name, const QString& caption, const QRect& place,
                 int style) {
    QGroupBox* box = Controls::frame(parent, caption, place, Fonts::arial(8.25, style));
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// The box has no label of its own beside it, so the spoken name is what tells a screen reader user
// its purpose.
QLineEdit* entryBox(QWidget* parent, const char* name, const QRect& place, const QString& toolTip,
                    const QString& spoken) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(place);
    box->setAlignment(Qt::AlignCenter);
    box->setFont(Fonts::arial(8.25, Fonts::Bold));
    // A silent cut at the default 32767 characters would lose typed bytes.
    box->setMaxLength(INT_MAX);
    box->setToolTip(toolTip);
    box->setAccessibleName(spoken);
    return box;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption, const QRect& place) {
    auto* box = new WrapCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(Fonts::arial(8.25));
    box->setGeometry(place);
    return box;
}

} // namespace

// The frontend gets a reference to this window before any widget exists, so its constructor must
// not use them yet. The order below matters too: menus and status bar come before adjustSize, so
// that they count in the window's size, and load comes after it, because it centres the window by
// that size.
frmMain::frmMain() : m_frontend(std::make_unique<WindowsFrontend>(*this)) {
    // The accessible factories go in before the first widgets are made, so that no log view or
    // menu item can be asked for its interface too early and get the plain one.
    LogViewAccessible::install();
    MenuItemAccessible::install();
    setWindowTitle(QStringLiteral("Quillon v1.0 By Oskarn"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(Fonts::arial(8.25));

    // Only this inner area has a size set by hand; the window takes its own from the layout, which
    // adds the menu bar and the status bar around it.
    m_client = new QWidget(this);
    m_client->setFixedSize(Twips::size(ClientWidth, ClientHeight - StatusBarHeight));
    setCentralWidget(m_client);

    layOutPortActivity();
    layOutCommonCharacterCodes();
    layOutDataToSend();
    layOutReceiveData();
    buildMenus();

    // Made without a parent, as addWidget hands it to the status bar, which then owns it. The
    // stretch of 1 gives it the free width.
    m_statusPane = new StatusPane;
    m_statusPane->setFont(Fonts::arial(8.25));
    statusBar()->addWidget(m_statusPane, 1);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->setFixedHeight(Twips::toPixels(StatusBarHeight));
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setAccessibleName(QStringLiteral("Status"));

    // Ties the window to the size its layout asks for, so the user can't resize it and a taller
    // menu bar makes the window grow instead of squeezing the contents.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    load();
    bindTimers();
}

// This body runs before the members are destroyed, so the globals are null by the time the ports
// and the frontend they pointed to are gone.
frmMain::~frmMain() {
    modGlobalVars::Ui = nullptr;
    modGlobalVars::MSComm1 = nullptr;
    modGlobalVars::MSComm2 = nullptr;
}

void frmMain::layOutPortActivity() {
    QGroupBox* Frame7 = frame(m_client, "Frame7", QStringLiteral("Port Activity"),
                              Twips::rect(120, 0, 2115, 855), Fonts::BoldItalic);
    // The rows must all deduce the same tuple type, here two strings and two ints; writing 855.0
    // in just one of them would no longer compile.
    for (const auto& [name, caption, left, width] :
         {std::tuple{"Label1", "Main Port Tx   Rx", 120, 975},
          std::tuple{"Label2", "Passthru Tx   Rx", 1140, 855}}) {
        auto* label = new QLabel(QString::fromLatin1(caption), Frame7);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(Fonts::arial(8.25, Fonts::Bold));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        place(label, left, 180, width, 375);
    }
    struct Row {
        const char* name;
        const char* spoken;
        double left;
        double side;
        quint32 colour;
    };
    // The order is the index into m_leds: main Tx, main Rx, pass-through Tx, pass-through Rx.
    // Colours are in BGR order, so 0x00008080 is red and green at half strength, a dark yellow,
    // where RGB would read it as teal.
    const Row rows[] = {{"ledMainPortTxActivity", "Main Port Tx", 360, 175, 0x00008000},
                        {"ledMainPortRxActivity", "Main Port Rx", 720, 175, 0x00008080},
                        {"ledPassPortTxActivity", "Passthru Tx", 1320, 180, 0x00008000},
                        {"ledPassPortRxActivity", "Passthru Rx", 1680, 180, 0x00008080}};
    for (int i = 0; i < 4; ++i) {
        m_leds[i] = new LedShape(Colours::fromBgr(rows[i].colour), Frame7);
        m_leds[i]->setObjectName(QString::fromLatin1(rows[i].name));
        m_leds[i]->setAccessibleName(QString::fromLatin1(rows[i].spoken));
        place(m_leds[i], rows[i].left, 600, rows[i].side, rows[i].side);
        // The LEDs start hidden, so activity is shown by making one visible and not by a change of
        // colour, unlike in the line signals window.
        m_leds[i]->hide();
    }
}

void frmMain::layOutCommonCharacterCodes() {
    QGroupBox* Frame2 = frame(m_client, "Frame2", QStringLiteral("Common Character Codes"),
                              Twips::rect(3000, 0, 3135, 855), Fonts::BoldItalic);
    struct Key {
        const char* name;
        const char* caption;
        double left, top, width;
        const char* toolTip;
        char code;
    };
    // Codes are decimal: NAK's 21 is hex 15 and ESC's 27 is hex 1B. The object names mix Hex and
    // HEX, and lookups by name are case-sensitive.
    const Key keys[] = {{"cmdHexCR", "CR", 360, 240, 615, "(Carriage Return)", 13},
                        {"cmdHexLF", "LF", 360, 480, 615, "(Line Feed)", 10},
                        {"cmdHexSTX", "STX", 1080, 240, 615, "(Start Transmission)", 2},
                        {"cmdHexETX", "ETX", 1080, 480, 615, "(End Transmission)", 3},
                        {"cmdHEXACK", "ACK", 1800, 240, 495, "(Acknowledge)", 6},
                        {"cmdHEXNAK", "NAK", 1800, 480, 495, "(No Acknowledge)", 21},
                        {"cmdHEXESC", "ESC", 2400, 240, 495, "(Escape)", 27}};
    for (const Key& key : keys) {
        QPushButton* button = addButton(Frame2, key.name, QString::fromLatin1(key.caption),
                                        Twips::rect(key.left, key.top, key.width, 255));
        button->setFont(Fonts::arial(8.25, Fonts::Bold));
        button->setToolTip(QString::fromLatin1(key.toolTip));
        // The handler takes its own copy of the code, because the keys array is gone when this
        // method returns, long before a click.
        const char code = key.code;
        connect(button, &QPushButton::clicked, this,
                [code] { modCommPortCalls::AddControlCode(code); });
    }

    QLabel* Image1 = Controls::image(m_client, "Image1", QStringLiteral(":/resources/logo.png"));
    Image1->setAccessibleName(QStringLiteral("Oskarn"));
    place(Image1, 6300, 60, 4020, 765);
}

// Lays out the entry boxes and the string being built. Frames 3, 4 and 5 lie inside Frame6 on the
// screen but are its siblings under m_client, so their positions count from the client area. They
// must be made after Frame6, since later siblings are stacked on top and it would otherwise cover
// them.
void frmMain::layOutDataToSend() {
    QGroupBox* Frame6 = frame(m_client, "Frame6", QStringLiteral("Data To Send"),
                              Twips::rect(120, 960, 10215, 1635), Fonts::BoldItalic);
    // This label is a real child of Frame6, so its place counts from that frame: 8760 and 1080
    // there are 8880 and 2040 in the client area, at the right of the send button.
    m_lblByteCount = new QLabel(QStringLiteral("Bytes:  "), Frame6);
    m_lblByteCount->setObjectName(QStringLiteral("lblByteCount"));
    m_lblByteCount->setFrameStyle(QFrame::Box | QFrame::Plain);
    // A label doesn't paint its background by itself; without this the Window colour set below
    // would not show.
    m_lblByteCount->setAutoFillBackground(true);
    QPalette workspace = m_lblByteCount->palette();
    workspace.setColor(QPalette::Window, Colours::applicationWorkspace());
    m_lblByteCount->setPalette(workspace);
    m_lblByteCount->setFont(Fonts::arial(9.75, Fonts::Bold));
    m_lblByteCount->setToolTip(QStringLiteral("Shows the number of bytes in the \"Send String\""));
    place(m_lblByteCount, 8760, 1080, 1335, 375);

    QGroupBox* Frame4 = frame(m_client, "Frame4", QStringLiteral("Add ASCII Values"),
                              Twips::rect(240, 1200, 4455, 735), Fonts::Italic);
    m_txtASCIIValueEntry = entryBox(
        Frame4, "txtASCIIValueEntry", Twips::rect(240, 300, 2415, 315),
        QStringLiteral("ASCII TEXT ENTRY BOX:  Enter an ASCII string into this box and use 'add "
                       "ascii bytes' to add this string to the 'send string text box'"),
        QStringLiteral("Add ASCII Values"));
    addButton(Frame4, "cmdAddASCIIByte", QStringLiteral("Add ASCII Bytes"),
              Twips::rect(2880, 300, 1395, 315))
        ->setToolTip(QStringLiteral("Adds an ASCII string to the 'send string text box'"));

    QGroupBox* Frame3 = frame(m_client, "Frame3", QStringLiteral("Add Hex Values"),
                              Twips::rect(4920, 1200, 2415, 735), Fonts::Italic);
    addButton(Frame3, "cmdAddHexValues", QStringLiteral("Add HEX Bytes"),
              Twips::rect(360, 300, 1335, 315))
        ->setToolTip(QStringLiteral(
            "Opens a HEX table enabling HEX entry (00-FF) to the 'send string text box'"));

    QGroupBox* Frame5 = frame(m_client, "Frame5", QStringLiteral("Add Character Code"),
                              Twips::rect(7560, 1200, 2655, 735), Fonts::Italic);
    m_txtCharCodeValueEntry =
        entryBox(Frame5, "txtCharCodeValueEntry", Twips::rect(240, 300, 615, 315),
                 QStringLiteral("CHARACTER CODE ENTRY BOX:  Used to enter a char code (0-255) "
                                "into the \"Send String Window\""),
                 QStringLiteral("Add Character Code"));
    addButton(Frame5, "cmdAddCharCode", QStringLiteral("Add Char Code"),
              Twips::rect(1080, 300, 1275, 315))
        ->setToolTip(QStringLiteral("Adds a character code (0-255) to the 'send string text box'"));

    addButton(m_client, "cmdClearStringToSend", QStringLiteral("Clear String -->"),
              Twips::rect(1140, 2100, 1455, 315))
        ->setToolTip(QStringLiteral("Will clear the 'send string text box' window"));

    m_txtStringToSend = new QLineEdit(m_client);
    m_txtStringToSend->setObjectName(QStringLiteral("txtStringToSend"));
    // Read-only, so the text changes only through setStringToSendText and typing can't make it
    // differ from the bytes kept there.
    m_txtStringToSend->setReadOnly(true);
    m_txtStringToSend->setMaxLength(INT_MAX);
    m_txtStringToSend->setAlignment(Qt::AlignCenter);
    m_txtStringToSend->setFont(Fonts::terminal(9));
    QPalette grey = m_txtStringToSend->palette();
    // A line edit fills itself with the Base colour, where the label above uses Window.
    grey.setColor(QPalette::Base, Colours::fromBgr(0x00E0E0E0));
    m_txtStringToSend->setPalette(grey);
    Colours::fixTextColour(*m_txtStringToSend);
    m_txtStringToSend->setAccessibleName(QStringLiteral("Send String"));
    m_txtStringToSend->setToolTip(QStringLiteral(
        "SEND STRING TEXT BOX:  Shows the compiled string being built to send out of the serial "
        "port"));
    place(m_txtStringToSend, 2700, 2100, 4575, 345);

    addButton(m_client, "cmdSendString", QStringLiteral("<-- Send String"),
              Twips::rect(7380, 2100, 1335, 315))
        ->setToolTip(
            QStringLiteral("Sends the string in 'send string text box' window to serial port"));

    // The buttons are found again by object name, so each addButton call must come before its
    // connect and use the same spelling. A name that matches nothing gives null, and Qt then only
    // logs a warning and makes no connection.
    connect(button(QStringLiteral("cmdAddASCIIByte")), &QPushButton::clicked, this,
            [] { modCommPortCalls::AddAsciiBytes(); });
    connect(button(QStringLiteral("cmdAddHexValues")), &QPushButton::clicked, this,
            [this] { modDockingCalls::ShowHexQuickKeys(*this); });
    connect(button(QStringLiteral("cmdAddCharCode")), &QPushButton::clicked, this,
            [] { modCommPortCalls::AddCharCode(); });
    connect(button(QStringLiteral("cmdClearStringToSend")), &QPushButton::clicked, this,
            [] { modCommPortCalls::ClearStringToSend(); });
    connect(button(QStringLiteral("cmdSendString")), &QPushButton::clicked, this,
            [] { modCommPortCalls::SendString(); });
}

// The view is built on the main port's log, which it is given here, before load runs. MainPortLog
// must therefore work without the globals that load sets.
void frmMain::layOutReceiveData() {
    QGroupBox* Frame1 = frame(m_client, "Frame1", QStringLiteral("Receive Data"),
                              Twips::rect(120, 2760, 10215, 1935), Fonts::BoldItalic);
    m_txtReceiveData =
        new LogView(modGlobalVars::MainPortLog(), LogView::Mode::WrappedText, Frame1);
    m_txtReceiveData->setObjectName(QStringLiteral("txtReceiveData"));
    m_txtReceiveData->setFont(Fonts::terminal(6, Fonts::Bold));
    m_txtReceiveData->setBackgroundColour(Colours::fromBgr(0x00E0E0E0));
    Colours::fixTextColour(*m_txtReceiveData);
    Controls::nameScrollingBox(m_txtReceiveData, QStringLiteral("Receive Data"));
    m_txtReceiveData->setPortName(modMenuCalls::MainPortName);
    m_txtReceiveData->setToolTip(
        QStringLiteral("RECEIVE DATA WINDOW\" - Shows the data received from the Main Com Port"));
    place(m_txtReceiveData, 120, 360, 8535, 1395);

    m_chkViewHexWindow = checkBox(Frame1, "chkViewHexWindow", QStringLiteral("Show Hex Values"),
                                  Twips::rect(8760, 360, 1335, 375));
    m_chkViewPassthruData =
        checkBox(Frame1, "chkViewPassthruData", QStringLiteral("View Passthru Data"),
                 Twips::rect(8760, 840, 1335, 375));
    addButton(Frame1, "cmdClearReceiveBuffer", QStringLiteral("Clear Rx Buffer"),
              Twips::rect(8760, 1380, 1275, 375))
        ->setToolTip(QStringLiteral("Clears the \"Receive Data Window\""));

    // Both boxes use clicked, so that the setChecked calls in load only set the tick and don't run
    // these handlers.
    connect(m_chkViewHexWindow, &QCheckBox::clicked, this,
            [this] { modDockingCalls::ViewHexWindowClicked(m_chkViewHexWindow->isChecked()); });
    connect(m_chkViewPassthruData, &QCheckBox::clicked, this, [this] {
        modDockingCalls::ViewPassthruDataClicked(m_chkViewPassthruData->isChecked());
    });
    connect(button(QStringLiteral("cmdClearReceiveBuffer")), &QPushButton::clicked, this,
            [] { modCommPortCalls::ClearReceiveBuffer(); });
}

// Builds the menu bar from one table, in which each row names its menu and the function it runs. A
// new item needs only a new row.
void frmMain::buildMenus() {
    struct Item {
        const char* menu;
        const char* name;
        const char* caption;
        QKeySequence shortcut;
        void (*run)();
    };
    // A row without a name is a separator. The items after Exit take access keys and a shortcut
    // that no other item or menu uses.
    const Item items[] = {
        {"&File", "menFile_Exit", "E&x&it", {}, modCoreCalls::ShutDownProgram},
        {"&File", nullptr, nullptr, {}, nullptr},
        {"&File",
         "menFile_SaveReceiveData",
         "Save &Receive Data As...",
         {},
         modMenuCalls::SaveReceiveData},
        {"&File",
         "menFile_SaveHexReceiveData",
         "Save Receive Data (H&ex format) As...",
         {},
         modMenuCalls::SaveHexReceiveData},
        {"&File",
         "menFile_SavePassthruData",
         "Save &Pass-thru Port Data As...",
         {},
         modMenuCalls::SavePassthruData},
        {"&File",
         "menFile_SavePassHexData",
         "Save Passthru &Data (Hex Format) As...",
         {},
         modMenuCalls::SavePassHexData},
        {"&File", nullptr, nullptr, {}, nullptr},
        {"&File", "menFile_Find", "Fi&nd...", QKeySequence::Find, modMenuCalls::ShowFind},
        {"&Communications", "menComm_Settings", "Serial Port Settings...", Qt::Key_F9,
         modMenuCalls::ShowSettings},
        {"&Communications", "menComm_Open", "Open Port(s)", Qt::Key_F11,
         modCommPortCalls::OpenPorts},
        {"&Communications", "menComm_Close", "Close Port(s)", Qt::Key_F12,
         modCommPortCalls::ClosePorts},
        {"&Communications", "menComm_Monitor", "Line Monitor...", Qt::Key_F8,
         modMonitorWindowCalls::ShowMonitor},
        {"&Communications", "menComm_LineSignals", "Line Signals...", Qt::Key_F7,
         modLineWindowCalls::ShowLineSignals},
        {"&Communications", "menComm_AnswerRules", "Answer Rules...", Qt::Key_F6,
         modEmulationWindowCalls::ShowAnswerRules},
        {"&Communications", "menComm_SendList", "Send List...", Qt::Key_F5,
         modEmulationWindowCalls::ShowSendList},
        {"&Communications",
         "menComm_SendFile",
         "Send File...",
         {},
         modEmulationWindowCalls::ShowSendFile},
        {"&Help", "menHelp_Chart", "ASCII/HEX/DEC Chart...", Qt::Key_F1, modMenuCalls::ShowCharts},
        {"&Help", "menHelp_About", "About Quillon", {}, modMenuCalls::ShowAbout},
    };
    QMenu* menu = nullptr;
    QString title;
    for (const Item& item : items) {
        // A new menu starts whenever the title differs from the row before: the eight File rows
        // share one menu and the ninth row opens Communications. Rows of a menu must stay
        // together, or a second menu with the same title would appear.
        if (title != QString::fromLatin1(item.menu)) {
            title = QString::fromLatin1(item.menu);
            menu = menuBar()->addMenu(title);
        }
        // Separators leave here, before their null function could reach the connect below.
        if (!item.name) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromLatin1(item.caption));
        action->setObjectName(QString::fromLatin1(item.name));
        action->setShortcut(item.shortcut);
        // Find works from the receive windows too, which have no menus of their own.
        action->setShortcutContext(item.run == modMenuCalls::ShowFind ? Qt::ApplicationShortcut
                                                                      : Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, item.run);
    }
}

// Both timers ask for a tick each millisecond, but ticks arrive through the event loop of this
// thread. A handler that blocks it holds up the polling for as long.
void frmMain::bindTimers() {
    m_tmrIncomingData = new QTimer(this);
    m_tmrIncomingData->setInterval(1);
    connect(m_tmrIncomingData, &QTimer::timeout, this, [] { modTimerCalls::PollIncomingData(); });
    m_tmrIncomingData->start();

    m_tmrGetMainFormPosition = new QTimer(this);
    m_tmrGetMainFormPosition->setInterval(1);
    connect(m_tmrGetMainFormPosition, &QTimer::timeout, this,
            [] { modTimerCalls::TrackFormPositions(); });
    m_tmrGetMainFormPosition->start();
}

// The globals come first because the configuration calls below take no port or window and have to
// find them there. The default configuration goes on before ApplyPortSettings, which then puts the
// dialog's selection over it, and the status line comes last so that it reports the final
// settings.
void frmMain::load() {
    modGlobalVars::MSComm1 = &m_MSComm1;
    modGlobalVars::MSComm2 = &m_MSComm2;
    modGlobalVars::Ui = m_frontend.get();

    // 1. Centre the window on the screen, from its outer size, and again once it is framed.
    create();
    Forms::centre(*this);
    // The second centring runs later, as a callback, so it must rely on nothing local; it captures
    // only this.
    Forms::whenFramed(*this, [this] { Forms::centre(*this); });
    // 2. The start-up configuration onto the ports and the record.
    modCommPortCalls::SetDefaultPortConfiguration();
    // 3. to 5. The three receive windows exist, hidden, from the start.
    Forms::showAndHide(Forms::instance<frmHexRx>());
    m_chkViewHexWindow->setChecked(false);
    Forms::showAndHide(Forms::instance<frmPassHexRx>());
    Forms::showAndHide(Forms::instance<frmPassThruRx>());
    m_chkViewPassthruData->setChecked(false);
    // 6. The dialog's selection onto the ports.
    modCommPortCalls::ApplyPortSettings();
    // 7. The status line.
    modCoreCalls::UpdateStatusBar();
}

// Keeps the bytes beside the text because the box gets glyphs from code page 437, not the bytes
// themselves. Code that needs the exact bytes must use m_stringToSendText. The byte count label
// isn't updated here.
void frmMain::setStringToSendText(const QByteArray& rendering) {
    m_stringToSendText = rendering;
    m_txtStringToSend->setText(CodePage437::glyphs(rendering));
}

// The parent owns the button, and the object name is what button later finds it by, so names must
// be unique within the window. The click is left for the caller to connect.
QPushButton* frmMain::addButton(QWidget* parent, const char* name, const QString& caption,
                                const QRect& place) {
    auto* button = new PushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(Fonts::arial(8.25));
    button->setAutoDefault(false);
    button->setGeometry(place);
    return button;
}

// Searches all levels below the window, so buttons inside the frames are found too. The result is
// null for an unknown name.
QPushButton* frmMain::button(const QString& name) const {
    return findChild<QPushButton*>(name);
}

// Actions belong to their menu and the menus to the menu bar, so the same search through all
// levels reaches them.
QAction* frmMain::menuItem(const QString& name) const {
    return findChild<QAction*>(name);
}

// Closing by the title bar takes the same route as Exit in the File menu. The event is accepted in
// every case, so nothing here can keep the window open.
void frmMain::closeEvent(QCloseEvent* event) {
    modCoreCalls::ShutDownProgram();
    event->accept();
}
