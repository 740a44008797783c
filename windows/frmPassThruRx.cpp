#include "windows/frmPassThruRx.h"

#include "windows/toolkit/Forms.h"
#include "windows/toolkit/Twips.h"

frmPassThruRx::frmPassThruRx() {
    setWindowTitle(QStringLiteral("Pass-thru Port Data"));
    // A fixed tool window without title-bar buttons, left out of the task bar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Showing it from the main window's check box leaves the keyboard focus there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    Forms::setFixedClientSize(*this, 3660, 5565);
    Forms::Move(*this, 1710, 900);

    m_txtPassthruRx = new QWidget(this);
    Twips::place(m_txtPassthruRx, 0, 0, 3615, 5535);
}
