#include "windows/frmPassHexRx.h"

#include "serial/modGlobalVars.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/Twips.h"

frmPassHexRx::frmPassHexRx() {
    setWindowTitle(QStringLiteral("Passthru Data (Hex Format)"));
    // Sizable, with a title but no title-bar buttons; it keeps the system's default place.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Showing it from the main window's check box leaves the keyboard focus there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(Fonts::arial(8.25));
    resize(Twips::size(3630, 600));

    m_txtPassHexRx = new LogView(modGlobalVars::PassPortLog(), LogView::Mode::Hex, this);
    m_txtPassHexRx->setFont(Fonts::arial(6, Fonts::Bold));
    m_txtPassHexRx->setBackgroundColour(Colours::fromBgr(0x00E0E0E0));
    Twips::place(m_txtPassHexRx, 0, 0, 3615, 615);
}
