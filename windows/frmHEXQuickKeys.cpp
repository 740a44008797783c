#include "windows/frmHEXQuickKeys.h"

#include "serial/modCommPortCalls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include <QByteArray>
#include <QGroupBox>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>

frmHEXQuickKeys::frmHEXQuickKeys() {
    setWindowTitle(QStringLiteral("HEX VALUES Quick Keys"));
    // A fixed tool window with a close button only, left out of the task bar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // A window that names no icon of its own shows the program's; the keypad shows none.
    QPixmap noIcon(16, 16);
    noIcon.fill(Qt::transparent);
    setWindowIcon(QIcon(noIcon));
    setFont(Fonts::arial(8.25, Fonts::Bold));
    Forms::setFixedClientSize(*this, 6915, 4215);
    // The native window knows the frame's size, which the placement on the main window needs.
    create();

    m_Frame1 = new QGroupBox(this);
    m_Frame1->setFont(Fonts::msSansSerif(8.25));
    Twips::place(m_Frame1, 0, 0, 6915, 4215);

    // Column h holds the keys of high digit h; the low digit counts down the rows.
    for (int i = 0; i < 256; ++i) {
        const int h = i / 16;
        const int l = i % 16;
        auto* key =
            new PushButton(QStringLiteral("%1").arg(i, 2, 16, QChar(u'0')).toUpper(), m_Frame1);
        key->setAutoDefault(false);
        Twips::place(key, 120 + 420 * h, 240 + 240 * l, 375, 255);
        connect(key, &QPushButton::clicked, this, [this, i] { cmdHEXValueInsert_Click(i); });
        m_cmdHEXValueInsert[static_cast<std::size_t>(i)] = key;
    }
    for (int i = 1; i < 256; ++i)
        QWidget::setTabOrder(cmdHEXValueInsert(i - 1), cmdHEXValueInsert(i));
}

void frmHEXQuickKeys::cmdHEXValueInsert_Click(int index) {
    modCommPortCalls::AddToStringToSend(QByteArray(1, static_cast<char>(index)));
}
