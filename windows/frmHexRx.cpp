#include "windows/frmHexRx.h"

#include "serial/modGlobalVars.h"
#include "windows/toolkit/Colours.h"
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
    Forms::setFixedClientSize(*this, 10530, 585);
    QPalette background = palette();
    background.setColor(QPalette::Window, Colours::menu());
    setPalette(background);
    setAutoFillBackground(true);
    Forms::Move(*this, 3990, 9135);

    m_txtHexReceive = new LogView(modGlobalVars::MainPortLog(), LogView::Mode::Hex, this);
    m_txtHexReceive->setFont(Fonts::arial(6, Fonts::Bold));
    m_txtHexReceive->setBackgroundColour(Colours::fromBgr(0x00E0E0E0));
    Twips::place(m_txtHexReceive, 60, 0, 10395, 555);
}
