#pragma once

#include "serial/Frontend.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

// A recording stand-in for the windows: every call is kept in its member and in the ordered
// list `calls`, so that tests can check both the state left behind and the order of the steps.
class FakeFrontend : public Frontend {
public:
    struct LedState {
        bool visible = false;
        quint32 colour = 0;
        // The colour at the last refresh, which is what the screen would show.
        quint32 shownColour = 0;
        int refreshCount = 0;
    };
    struct Message {
        QString text;
        QString title;
        QString informative;
        friend bool operator==(const Message&, const Message&) = default;
    };

    // The ordered record of every call, one line each, such as "setLedColor MainTx 0x00ff00".
    QStringList calls;

    QString statusText;
    QString statusToolTip;
    int statusTextSets = 0;

    std::array<LedState, 4> leds{};
    // Each refresh as the LED and the colour it showed, in order.
    std::vector<std::pair<Led, quint32>> ledRefreshes;
    // Runs inside refreshLed, so that a test can act while a flash holds the tick.
    std::function<void(Led)> onRefresh;

    QByteArray stringToSendText;
    int stringToSendSets = 0;
    QString byteCountCaption;
    QString asciiEntry;
    QString charCodeEntry;

    bool viewPassthruEnabled = false;
    int viewPassthruEnabledSets = 0;

    DialogSelection selection;
    int selectionReads = 0;
    int selectionWrites = 0;

    std::vector<Message> messages;
    // Runs inside messageBox, as code that a modal box lets run would (timer ticks).
    std::function<void(const Message&)> onMessage;

    std::vector<Form> hiddenForms;
    int endProgramCalls = 0;

    std::array<QPointF, 6> positions{};
    int positionReads = 0;
    std::vector<Form> dockedForms;
    // Runs inside dockForm, so that a test can move the docked window where it belongs.
    std::function<void(Form)> onDock;

    [[nodiscard]] LedState& led(Led which) { return leds[static_cast<std::size_t>(which)]; }
    [[nodiscard]] QPointF& position(Form form) { return positions[static_cast<std::size_t>(form)]; }

    [[nodiscard]] static QString name(Led which) {
        static const char* const names[] = {"MainTx", "MainRx", "PassTx", "PassRx"};
        return QString::fromLatin1(names[static_cast<std::size_t>(which)]);
    }
    [[nodiscard]] static QString name(Form form) {
        static const char* const names[] = {"Main",       "Options", "HexQuickKeys",
                                            "PassThruRx", "HexRx",   "PassHexRx"};
        return QString::fromLatin1(names[static_cast<std::size_t>(form)]);
    }

    void setStatusText(const QString& text) override {
        statusText = text;
        ++statusTextSets;
        calls << QStringLiteral("setStatusText ") + text;
    }
    void setStatusToolTip(const QString& text) override {
        statusToolTip = text;
        calls << QStringLiteral("setStatusToolTip ") + text;
    }

    void setLedVisible(Led which, bool visible) override {
        led(which).visible = visible;
        calls << QStringLiteral("setLedVisible %1 %2").arg(name(which)).arg(visible);
    }
    void setLedColor(Led which, quint32 colour) override {
        led(which).colour = colour;
        calls << QStringLiteral("setLedColor %1 0x%2")
                     .arg(name(which))
                     .arg(colour, 6, 16, QChar(u'0'));
    }
    void refreshLed(Led which) override {
        LedState& state = led(which);
        state.shownColour = state.colour;
        ++state.refreshCount;
        ledRefreshes.emplace_back(which, state.colour);
        calls << QStringLiteral("refreshLed ") + name(which);
        if (onRefresh)
            onRefresh(which);
    }

    [[nodiscard]] double ledRefreshPeriodMs(Led) override { return refreshPeriodMs; }
    // A screen at 60 Hz.
    double refreshPeriodMs = 1000.0 / 60;

    void setStringToSendText(const QByteArray& rendering) override {
        stringToSendText = rendering;
        ++stringToSendSets;
        calls << QStringLiteral("setStringToSendText");
    }
    void setByteCountCaption(const QString& caption) override {
        byteCountCaption = caption;
        calls << QStringLiteral("setByteCountCaption ") + caption;
    }
    [[nodiscard]] QString asciiEntryText() const override { return asciiEntry; }
    [[nodiscard]] QString charCodeEntryText() const override { return charCodeEntry; }

    void setViewPassthruEnabled(bool enabled) override {
        viewPassthruEnabled = enabled;
        ++viewPassthruEnabledSets;
        calls << QStringLiteral("setViewPassthruEnabled %1").arg(enabled);
    }

    [[nodiscard]] DialogSelection optionsSelection() override {
        ++selectionReads;
        calls << QStringLiteral("optionsSelection");
        return selection;
    }
    void setOptionsSelection(const DialogSelection& chosen) override {
        selection = chosen;
        ++selectionWrites;
        calls << QStringLiteral("setOptionsSelection");
    }

    void messageBox(const QString& text, const QString& title,
                    const QString& informative = {}) override {
        messages.push_back({text, title, informative});
        calls << QStringLiteral("messageBox ") + title;
        if (onMessage)
            onMessage(messages.back());
    }

    void hideForm(Form form) override {
        hiddenForms.push_back(form);
        calls << QStringLiteral("hideForm ") + name(form);
    }
    void endProgram() override {
        ++endProgramCalls;
        calls << QStringLiteral("endProgram");
    }

    [[nodiscard]] QPointF formPosition(Form form) override {
        ++positionReads;
        return position(form);
    }
    void dockForm(Form form) override {
        dockedForms.push_back(form);
        calls << QStringLiteral("dockForm ") + name(form);
        if (onDock)
            onDock(form);
    }
};
