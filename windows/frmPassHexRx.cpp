#include "windows/frmPassHexRx.h"

#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Twips.h"

frmPassHexRx::frmPassHexRx() {
    setWindowTitle(QStringLiteral("Passthru Data (Hex Format)"));
    // Sizable, with a title but no title-bar buttons; it keeps the system's default place.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Showing it from the main window's check box leaves the keyboard focus there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(Fonts::arial(8.25));
    resize(Twips::size(3630, 600));

    m_txtPassHexRx = new QWidget(this);
    Twips::place(m_txtPassHexRx, 0, 0, 3615, 615);
}
