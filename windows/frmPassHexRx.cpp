#include "windows/frmPassHexRx.h"

#include "serial/modGlobalVars.h"
#include "windows/modDockingCalls.h"
#include "windows/modMenuCalls.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/Twips.h"

frmPassHexRx::frmPassHexRx() {
    setWindowTitle(QStringLiteral("Passthru Data (Hex Format)"));
    // Sizable, with a title but no title-bar buttons; it keeps the system's default place.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Showing it from the main window's check box leaves the keyboard focus there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    Forms::refuseClose(*this);
    setFont(Fonts::arial(8.25));
    resize(Twips::size(3630, 600));
    // The docked place that was worked out before the window manager framed it is off by the frame.
    Forms::whenFramed(*this, [] { modDockingCalls::DockPassHexRx(); });

    m_txtPassHexRx = new LogView(modGlobalVars::PassPortLog(), LogView::Mode::Hex, this);
    m_txtPassHexRx->setFont(Fonts::arial(6, Fonts::Bold));
    m_txtPassHexRx->setBackgroundColour(Colours::fromBgr(0x00E0E0E0));
    Colours::fixTextColour(*m_txtPassHexRx);
    Controls::nameScrollingBox(m_txtPassHexRx, QStringLiteral("Passthru Data (Hex Format)"));
    m_txtPassHexRx->setPortName(modMenuCalls::PassPortName);
    Twips::place(m_txtPassHexRx, 0, 0, 3615, 615);
}
