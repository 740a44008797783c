#include "windows/frmPassThruRx.h"

#include "serial/modGlobalVars.h"
#include "windows/modDockingCalls.h"
#include "windows/modMenuCalls.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/Twips.h"

frmPassThruRx::frmPassThruRx() {
    setWindowTitle(QStringLiteral("Pass-thru Port Data"));
    // A fixed tool window without title-bar buttons, left out of the task bar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Showing it from the main window's check box leaves the keyboard focus there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    Forms::refuseClose(*this);
    Forms::setFixedClientSize(*this, 3660, 5565);
    Forms::Move(*this, 1710, 900);
    // The docked places worked out before the window manager framed it are off by the frame.
    Forms::whenFramed(*this, [] {
        modDockingCalls::DockPassThruRx();
        modDockingCalls::DockPassHexRx();
    });

    m_txtPassthruRx = new LogView(modGlobalVars::PassPortLog(), LogView::Mode::Text, this);
    m_txtPassthruRx->setFont(Fonts::terminal(6, Fonts::Bold));
    m_txtPassthruRx->setBackgroundColour(Colours::fromBgr(0x00E0E0E0));
    Colours::fixTextColour(*m_txtPassthruRx);
    Controls::nameScrollingBox(m_txtPassthruRx, QStringLiteral("Pass-thru Port Data"));
    m_txtPassthruRx->setPortName(modMenuCalls::PassPortName);
    Twips::place(m_txtPassthruRx, 0, 0, 3615, 5535);
}
