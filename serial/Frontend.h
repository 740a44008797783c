#pragma once

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>

// The four activity LEDs of the main window.
enum class Led { MainTx, MainRx, PassTx, PassRx };

// The windows that the core hides at shutdown or that the docking tracks.
enum class Form { Main, Options, HexQuickKeys, PassThruRx, HexRx, PassHexRx };

// The settings dialog's selection as a plain record: the selected option of each group
// (none possible) and the two flow-control check boxes (0 clear, 1 checked, 2 greyed).
struct DialogSelection {
    std::optional<int> portNum;
    std::optional<int> baudRate;
    std::optional<int> dataBits;
    std::optional<int> parity;
    std::optional<int> stopBits;
    std::optional<int> replicatePortNum;
    int hardwareFlowControl = 0;
    int softwareFlowControl = 0;
    // The rate of the baud group's eleventh option, "Other", taken when that option is
    // selected; 0 when its box holds no whole number.
    qint32 otherBaudRate = 0;

    friend bool operator==(const DialogSelection&, const DialogSelection&) = default;
};

// Everything of the windows that the serial core reads or writes. Implemented by the
// windows; the core's tests plug in a recording fake.
class Frontend {
public:
    virtual ~Frontend() = default;

    virtual void setStatusText(const QString& text) = 0;
    virtual void setStatusToolTip(const QString& text) = 0;

    virtual void setLedVisible(Led led, bool visible) = 0;
    // colour is written 0x00BBGGRR; takes effect at the next refreshLed.
    virtual void setLedColor(Led led, quint32 colour) = 0;
    // Repaints the LED at once, not at the next pass of the event loop.
    virtual void refreshLed(Led led) = 0;
    // How long one refresh of the screen the LED is on lasts, in milliseconds.
    [[nodiscard]] virtual double ledRefreshPeriodMs(Led led) = 0;

    // The send-string box shows these bytes (its rendering, not the buffer itself).
    virtual void setStringToSendText(const QByteArray& rendering) = 0;
    virtual void setByteCountCaption(const QString& caption) = 0;
    [[nodiscard]] virtual QString asciiEntryText() const = 0;
    [[nodiscard]] virtual QString charCodeEntryText() const = 0;

    virtual void setViewPassthruEnabled(bool enabled) = 0;

    // Reading the selection creates the settings dialog if it does not exist yet.
    [[nodiscard]] virtual DialogSelection optionsSelection() = 0;
    virtual void setOptionsSelection(const DialogSelection& selection) = 0;

    // A modal box with one OK button and no icon; informative is the line of detail below.
    virtual void messageBox(const QString& text, const QString& title,
                            const QString& informative = {}) = 0;

    // Hides the window as far as it exists.
    virtual void hideForm(Form form) = 0;
    // Ends the program at once: no unload handler and no timer tick follows.
    virtual void endProgram() = 0;

    // The outer Left and Top of a window, in twips.
    [[nodiscard]] virtual QPointF formPosition(Form form) = 0;
    // Moves the window to its docked place and repaints it (the docking procedures).
    virtual void dockForm(Form form) = 0;
};
