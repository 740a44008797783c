/*
 * Declares the adapter through which the serial core reaches the user interface without knowing
 * any window class. The core calls the Frontend interface, and the overrides pass each call on to
 * the main window or to a window looked up by its Form value.
 */
#pragma once

#include "serial/Frontend.h"

// Only references and pointers to these classes appear here, so includers are spared the full
// headers.
class QWidget;
class frmMain;

// The windows as the serial core sees them: the main window's elements, the settings
// dialog's selection, message boxes, and the auxiliary windows' places.
class WindowsFrontend : public Frontend {
public:
    // The main window is borrowed, not owned, and must outlive this object.
    explicit WindowsFrontend(frmMain& main) : m_main(main) {}

    void setStatusText(const QString& text) override;
    void setStatusToolTip(const QString& text) override;
    void setLedVisible(Led led, bool visible) override;
    void setLedColor(Led led, quint32 colour) override;
    void refreshLed(Led led) override;
    [[nodiscard]] double ledRefreshPeriodMs(Led led) override;
    void setStringToSendText(const QByteArray& rendering) override;
    void setByteCountCaption(const QString& caption) override;
    [[nodiscard]] QString asciiEntryText() const override;
    [[nodiscard]] QString charCodeEntryText() const override;
    void setViewPassthruEnabled(bool enabled) override;
    [[nodiscard]] DialogSelection optionsSelection() override;
    void setOptionsSelection(const DialogSelection& selection) override;
    void messageBox(const QString& text, const QString& title,
                    const QString& informative = {}) override;
    void hideForm(Form form) override;
    void endProgram() override;
    [[nodiscard]] QPointF formPosition(Form form) override;
    void dockForm(Form form) override;

private:
    // Null when create is false and the window does not exist.
    [[nodiscard]] QWidget* formWindow(Form form, bool create);

    frmMain& m_main;
};
