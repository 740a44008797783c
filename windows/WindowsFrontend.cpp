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

namespace {

template <class T> void hideIfExists() {
    if (T* form = Forms::existing<T>())
        form->hide();
}

} // namespace

void WindowsFrontend::setStatusText(const QString& text) {
    m_main.statusPane()->setText(text);
}

void WindowsFrontend::setStatusToolTip(const QString& text) {
    m_main.statusPane()->setToolTip(text);
}

void WindowsFrontend::setLedVisible(Led led, bool visible) {
    m_main.led(static_cast<int>(led))->setVisible(visible);
}

void WindowsFrontend::setLedColor(Led led, quint32 colour) {
    m_main.led(static_cast<int>(led))->setBackColor(Colours::fromBgr(colour));
}

void WindowsFrontend::refreshLed(Led led) {
    m_main.led(static_cast<int>(led))->repaint();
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
    switch (form) {
    case Form::Main:
        m_main.hide();
        break;
    case Form::Options:
        hideIfExists<frmOptions>();
        break;
    case Form::HexQuickKeys:
        hideIfExists<frmHEXQuickKeys>();
        break;
    case Form::PassThruRx:
        hideIfExists<frmPassThruRx>();
        break;
    case Form::HexRx:
        hideIfExists<frmHexRx>();
        break;
    case Form::PassHexRx:
        hideIfExists<frmPassHexRx>();
        break;
    }
}

void WindowsFrontend::endProgram() {
    Program::end();
}

QPointF WindowsFrontend::formPosition(Form form) {
    const QWidget* window = nullptr;
    switch (form) {
    case Form::Main:
        window = &m_main;
        break;
    case Form::PassThruRx:
        window = &Forms::instance<frmPassThruRx>();
        break;
    case Form::HexRx:
        window = &Forms::instance<frmHexRx>();
        break;
    case Form::PassHexRx:
        window = &Forms::instance<frmPassHexRx>();
        break;
    case Form::Options:
        window = &Forms::instance<frmOptions>();
        break;
    case Form::HexQuickKeys:
        window = &Forms::instance<frmHEXQuickKeys>();
        break;
    }
    const QPoint place = window->frameGeometry().topLeft();
    return {Twips::fromPixels(place.x()), Twips::fromPixels(place.y())};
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
    default:
        break;
    }
}
