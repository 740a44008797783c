/*
 * Builds a fixed-size dialog around one read-only text report, with a button to copy it and one to
 * close it. The constructor lays out the controls and fills the box once, so the text stands still
 * while the window is open. showModeless() takes the single instance from Forms and brings it
 * forward; done() gives that instance up when the dialog ends.
 */
#include "windows/frmSysInfo.h"

#include "windows/SystemInfo.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/Twips.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

frmSysInfo::frmSysInfo() {
    setObjectName(QStringLiteral("frmSysInfo"));
    setWindowTitle(QStringLiteral("System Information"));
    // CustomizeWindowHint drops the default title bar buttons, which leaves the title and the
    // close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    setFont(Fonts::msSansSerif(8.25));
    Forms::setFixedClientSize(*this, 7800, 5520);

    m_lblHeading = Controls::label(
        this, "lblHeading",
        QStringLiteral("What a technician asks first: the system, Qt, the serial devices and "
                       "your groups."),
        Fonts::arial(8.25, Fonts::Bold));
    m_txtSysInfo = new QPlainTextEdit(this);
    m_txtSysInfo->setObjectName(QStringLiteral("txtSysInfo"));
    m_txtSysInfo->setReadOnly(true);
    m_txtSysInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_txtSysInfo->setFont(Fonts::terminal(8));
    Controls::nameScrollingBox(m_txtSysInfo, QStringLiteral("System information"));
    m_cmdCopy = new QPushButton(QStringLiteral("&Copy"), this);
    m_cmdCopy->setObjectName(QStringLiteral("cmdCopy"));
    m_cmdCopy->setAccessibleName(QStringLiteral("Copy"));
    m_cmdCopy->setToolTip(QStringLiteral("Copies the whole text, to paste into a message"));
    m_cmdOK = new QPushButton(QStringLiteral("OK"), this);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdOK->setAccessibleName(QStringLiteral("OK"));
    m_cmdOK->setDefault(true);

    // Twips inside the 7800 by 5520 client area, with a margin of 120: the box ends at 435 + 4500
    // = 4935, the buttons start 120 lower and end at 5400.
    Twips::place(m_lblHeading, 120, 120, 7560, 255);
    Twips::place(m_txtSysInfo, 120, 435, 7560, 4500);
    Twips::place(m_cmdCopy, 5055, 5055, 1215, 345);
    Twips::place(m_cmdOK, 6465, 5055, 1215, 345);
    m_lblHeading->setBuddy(m_txtSysInfo);
    setTabOrder(m_txtSysInfo, m_cmdCopy);
    setTabOrder(m_cmdCopy, m_cmdOK);

    connect(m_cmdCopy, &QPushButton::clicked, this, [this] { cmdCopy_Click(); });
    connect(m_cmdOK, &QPushButton::clicked, this, &QDialog::accept);

    m_txtSysInfo->setPlainText(SystemInfo::report());
}

void frmSysInfo::showModeless() {
    frmSysInfo& window = Forms::instance<frmSysInfo>();
    // Centred when first shown, and again once the window manager has framed it.
    if (!window.isVisible()) {
        Forms::centre(window);
        // The watch is a child of the window, so the captured reference does not outlive it.
        Forms::whenFramed(window, [&window] { Forms::centre(window); });
    }
    window.show();
    window.raise();
    window.activateWindow();
}

void frmSysInfo::done(int result) {
    QDialog::done(result);
    // Unloading comes last, because QDialog::done() still works on this object.
    Forms::unload<frmSysInfo>();
}

void frmSysInfo::cmdCopy_Click() {
    QGuiApplication::clipboard()->setText(m_txtSysInfo->toPlainText());
}
