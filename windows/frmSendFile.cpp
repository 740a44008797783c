/*
 * Builds a fixed-size window that takes a path and two delays, hands them to modEmulationCalls to
 * start a send, and shows how far that send has got. The window keeps no send state of its own:
 * refreshProgress() fetches the current job each time it runs. A 100 ms timer, a Send click and
 * the constructor all go through that method, so the bar, the text and the Stop button agree.
 */
#include "windows/frmSendFile.h"

#include "windows/frmMain.h"
#include "windows/modEmulationWindowCalls.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include "serial/modEmulationCalls.h"
#include "serial/modGlobalVars.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

using Controls::caption;
using Controls::pushButton;
using Twips::place;

namespace {

// Sizes here are in twips, 1440 to the inch. The rightmost buttons end at 5895 + 1215 = 7110 and
// the lowest at 1470 + 345 = 1815, which leaves a margin of 120 on both sides.
constexpr double ClientWidth = 7230;
constexpr double ClientHeight = 1935;
constexpr double Cascade = 1500;

// The parent owns the box. The spin box holds its value within 0 to 10000, so sendClicked() can
// pass it on without a range check.
QSpinBox* delayBox(QWidget* parent, const char* name, const QString& spoken) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(spoken);
    box->setRange(0, 10000);
    return box;
}

} // namespace

frmSendFile::frmSendFile() {
    setWindowTitle(QStringLiteral("Send File"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setFont(Fonts::arial(8.25));
    Forms::setFixedClientSize(*this, ClientWidth, ClientHeight);

    caption(this, "lblFile", QStringLiteral("File:"), 120, 165, 600);
    m_txtFile = new QLineEdit(this);
    m_txtFile->setObjectName(QStringLiteral("txtFile"));
    m_txtFile->setAccessibleName(QStringLiteral("File to send"));
    place(m_txtFile, 780, 120, 5115, 315);
    pushButton(this, "cmdBrowse", QStringLiteral("&Browse..."), Twips::rect(5895, 105, 1215, 345));

    caption(this, "lblByteDelay", QStringLiteral("After each byte (ms):"), 120, 600, 1680);
    m_txtByteDelay = delayBox(this, "txtByteDelay", QStringLiteral("Delay after each byte in ms"));
    place(m_txtByteDelay, 1860, 555, 855, 315);
    caption(this, "lblLineDelay", QStringLiteral("After each line end (ms):"), 2820, 600, 1980);
    m_txtLineDelay =
        delayBox(this, "txtLineDelay", QStringLiteral("Delay after each line end in ms"));
    place(m_txtLineDelay, 4860, 555, 855, 315);

    m_barProgress = new QProgressBar(this);
    m_barProgress->setObjectName(QStringLiteral("barProgress"));
    m_barProgress->setAccessibleName(QStringLiteral("Bytes sent"));
    // The bar counts in thousandths, not bytes, because its range is an int while the byte counts
    // are 64-bit.
    m_barProgress->setRange(0, 1000);
    m_barProgress->setValue(0);
    m_barProgress->setTextVisible(false);
    place(m_barProgress, 120, 1065, 3600, 255);
    m_lblProgress = Controls::label(this, "lblProgress", {}, Fonts::arial(8.25));
    m_lblProgress->setAccessibleName(QStringLiteral("Send progress"));
    place(m_lblProgress, 3840, 1065, 3270, 255);

    pushButton(this, "cmdSendFile", QStringLiteral("&Send"), Twips::rect(4575, 1470, 1215, 345));
    pushButton(this, "cmdStopFile", QStringLiteral("S&top"), Twips::rect(5895, 1470, 1215, 345));
    // The buttons are found by the names given above. A name that doesn't match yields null, which
    // refreshProgress() would dereference.
    connect(button(QStringLiteral("cmdBrowse")), &QPushButton::clicked, this,
            [this] { modEmulationWindowCalls::ChooseFileToSend(*this); });
    connect(button(QStringLiteral("cmdSendFile")), &QPushButton::clicked, this,
            [this] { sendClicked(); });
    connect(button(QStringLiteral("cmdStopFile")), &QPushButton::clicked, this,
            [] { modEmulationCalls::StopFileSend(); });

    auto* tmrProgress = new QTimer(this);
    tmrProgress->setInterval(100);
    connect(tmrProgress, &QTimer::timeout, this, [this] { refreshProgress(); });
    tmrProgress->start();
    // Sets the text and the Stop button now, so they are right before the first tick.
    refreshProgress();
    Forms::cascade(*this, Forms::existing<frmMain>(), Cascade);
}

void frmSendFile::setPath(const QString& path) {
    m_txtFile->setText(path);
}

// The path goes out as typed. Refreshing here shows the new job at once, not at the next tick.
void frmSendFile::sendClicked() {
    modEmulationCalls::StartFileSend(m_txtFile->text(), m_txtByteDelay->value(),
                                     m_txtLineDelay->value());
    refreshProgress();
}

void frmSendFile::refreshProgress() {
    // Holding the shared pointer keeps this job alive while its fields are read, even if another
    // send replaces it meanwhile.
    const std::shared_ptr<SendJob> job = modEmulationCalls::FileSend();
    const qint64 done = job ? job->done.load() : 0;
    const qint64 total = job ? job->total.load() : 0;
    // A job whose flag is still set counts as stopped once the port is missing or closed.
    const bool running =
        job && job->running && modGlobalVars::MSComm1 && modGlobalVars::MSComm1->PortOpen();
    // Multiplying first keeps the fraction: 1536 of 4096 bytes gives 1536000 / 4096 = 375. A total
    // of 0 would divide by zero, so it shows an empty bar.
    m_barProgress->setValue(total > 0 ? int(done * 1000 / total) : 0);
    // A job that isn't running is judged by its counts: 300 of 1000 reads as stopped, 1000 of 1000
    // as done, and so does 0 of 0.
    const QString text = !job ? QStringLiteral("Nothing sent yet")
                              : QStringLiteral("%1 of %2 bytes%3")
                                    .arg(done)
                                    .arg(total)
                                    .arg(running        ? QStringLiteral(", sending")
                                         : done < total ? QStringLiteral(", stopped")
                                                        : QStringLiteral(", done"));
    if (m_lblProgress->text() != text)
        m_lblProgress->setText(text);
    button(QStringLiteral("cmdStopFile"))->setEnabled(running);
}

QPushButton* frmSendFile::button(const QString& name) const {
    return findChild<QPushButton*>(name);
}
