#include "windows/frmHexRx.h"

#include "serial/modGlobalVars.h"
#include "windows/modDockingCalls.h"
#include "windows/modMenuCalls.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/Twips.h"

frmHexRx::frmHexRx() {
    setWindowTitle(QStringLiteral("Receive Data (Hex format)"));
    // A fixed tool window without title-bar buttons, left out of the task bar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Showing it from the main window's check box leaves the keyboard focus there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    Forms::refuseClose(*this);
    Forms::setFixedClientSize(*this, 10530, 585);
    QPalette background = palette();
    background.setColor(QPalette::Window, Colours::menu());
    setPalette(background);
    setAutoFillBackground(true);
    Forms::Move(*this, 3990, 9135);
    // The docked place that was worked out before the window manager framed it is off by the frame.
    Forms::whenFramed(*this, [] { modDockingCalls::DockHexRx(); });

    m_txtHexReceive = new LogView(modGlobalVars::MainPortLog(), LogView::Mode::Hex, this);
    m_txtHexReceive->setFont(Fonts::arial(6, Fonts::Bold));
    m_txtHexReceive->setBackgroundColour(Colours::fromBgr(0x00E0E0E0));
    Colours::fixTextColour(*m_txtHexReceive);
    Controls::nameScrollingBox(m_txtHexReceive, QStringLiteral("Receive Data (Hex format)"));
    m_txtHexReceive->setPortName(modMenuCalls::MainPortName);
    Twips::place(m_txtHexReceive, 60, 0, 10395, 555);
}
