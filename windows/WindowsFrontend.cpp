/*
 * Carries out the serial core's requests on the actual windows. Texts, LEDs and entry fields go
 * straight to the main window's controls, while the settings dialog and the auxiliary windows are
 * reached through Forms, one instance of each kind. formWindow() maps a Form value to its window,
 * and its create flag decides whether a window that does not exist yet is made: reading a position
 * makes it, hiding does not. No window state is kept here, so each call sees the controls as they
 * are.
 */
#include "windows/WindowsFrontend.h"

#include "windows/frmHEXQuickKeys.h"
#include "windows/frmHexRx.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/frmPassHexRx.h"
#include "windows/frmPassThruRx.h"
#include "windows/modDockingCalls.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LedShape.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Program.h"
#include "windows/toolkit/StatusPane.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

namespace {

// The window of kind T, created if asked to; otherwise only if it exists.
template <class T> QWidget* window(bool create) {
    return create ? &Forms::instance<T>() : Forms::existing<T>();
}

} // namespace

void WindowsFrontend::setStatusText(const QString& text) {
    m_main.statusPane()->setText(text);
}

void WindowsFrontend::setStatusToolTip(const QString& text) {
    m_main.statusPane()->setToolTip(text);
}

void WindowsFrontend::setLedVisible(Led led, bool visible) {
    // The enumerator's value serves as the index of the main window's LED, so the order of Led and
    // that of the controls must stay in step.
    m_main.led(static_cast<int>(led))->setVisible(visible);
}

void WindowsFrontend::setLedColor(Led led, quint32 colour) {
    m_main.led(static_cast<int>(led))->setBackColor(Colours::fromBgr(colour));
}

void WindowsFrontend::refreshLed(Led led) {
    m_main.led(static_cast<int>(led))->refresh();
}

double WindowsFrontend::ledRefreshPeriodMs(Led led) {
    // The rate is read on each call, so a window moved to another screen gets that screen's
    // period. 50 Hz gives 20 ms; no screen, or a rate below 1, gives 1000 / 60, about 16.7 ms, and
    // the division by zero is avoided.
    const QScreen* screen = m_main.led(static_cast<int>(led))->screen();
    const double hertz = screen ? screen->refreshRate() : 0;
    // A screen that names no rate is taken at the usual 60 Hz.
    return 1000.0 / (hertz >= 1 ? hertz : 60);
}

void WindowsFrontend::setStringToSendText(const QByteArray& rendering) {
    m_main.setStringToSendText(rendering);
}

void WindowsFrontend::setByteCountCaption(const QString& caption) {
    m_main.lblByteCount()->setText(caption);
}

QString WindowsFrontend::asciiEntryText() const {
    return m_main.txtASCIIValueEntry()->text();
}

QString WindowsFrontend::charCodeEntryText() const {
    return m_main.txtCharCodeValueEntry()->text();
}

void WindowsFrontend::setViewPassthruEnabled(bool enabled) {
    m_main.chkViewPassthruData()->setEnabled(enabled);
}

DialogSelection WindowsFrontend::optionsSelection() {
    // Asking for the selection creates the dialog if need be, so it can be read before the user
    // has ever opened the settings.
    return Forms::instance<frmOptions>().selection();
}

void WindowsFrontend::setOptionsSelection(const DialogSelection& selection) {
    Forms::instance<frmOptions>().setSelection(selection);
}

void WindowsFrontend::messageBox(const QString& text, const QString& title,
                                 const QString& informative) {
    MessageBox::show(text, title, informative);
}

void WindowsFrontend::hideForm(Form form) {
    // A window that was never created has nothing to hide, and creating it just for that would be
    // wasted work.
    if (QWidget* window = formWindow(form, false))
        window->hide();
}

void WindowsFrontend::endProgram() {
    Program::end();
}

QPointF WindowsFrontend::formPosition(Form form) {
    // The result is dereferenced unchecked, which relies on create being true and on formWindow()
    // having a case for the form.
    const QWidget& window = *formWindow(form, true);
    return {Forms::Left(window), Forms::Top(window)};
}

QWidget* WindowsFrontend::formWindow(Form form, bool create) {
    switch (form) {
    case Form::Main:
        return &m_main;
    case Form::Options:
        return window<frmOptions>(create);
    case Form::HexQuickKeys:
        return window<frmHEXQuickKeys>(create);
    case Form::PassThruRx:
        return window<frmPassThruRx>(create);
    case Form::HexRx:
        return window<frmHexRx>(create);
    case Form::PassHexRx:
        return window<frmPassHexRx>(create);
    }
    return nullptr;
}

void WindowsFrontend::dockForm(Form form) {
    switch (form) {
    case Form::PassThruRx:
        modDockingCalls::DockPassThruRx();
        break;
    case Form::HexRx:
        modDockingCalls::DockHexRx();
        break;
    case Form::PassHexRx:
        modDockingCalls::DockPassHexRx();
        break;
    // The remaining forms have no docked place, so the request does nothing for them.
    default:
        break;
    }
}
