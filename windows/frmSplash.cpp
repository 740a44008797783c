/*
 * Shows a start-up window, holds the calling thread for a fixed wait and then calls back to bring
 * up the main window. run() keeps the window as a local and Form_Load() goes through the whole
 * sequence, so the callback has run before the splash is destroyed and run() returns. Unload() can
 * also be reached by a key or a mouse click; m_unloaded ensures that only the first call hands
 * over.
 */
#include "windows/frmSplash.h"

#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/Sleep.h"
#include "windows/toolkit/Twips.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QVersionNumber>
#include <QWindow>

namespace {

constexpr unsigned long SplashWait = 5000;

// Says which edge stays put when a label is resized to its text; No leaves the label's size alone.
enum class Grow { No, KeepLeft, KeepRight };

// A label that grows to fit its text; a right-aligned one keeps its right edge.
void setCaption(QLabel* label, const QString& text, Grow grow = Grow::No) {
    label->setText(text);
    if (grow == Grow::No)
        return;
    // The old geometry has to be read before adjustSize() changes it.
    const QRect before = label->geometry();
    label->adjustSize();
    // QRect::right() is left + width - 1, hence the + 1. A label at 331 with width 126 ends at
    // 457; grown to 150, it moves to 307 and still ends there.
    if (grow == Grow::KeepRight)
        label->move(before.right() + 1 - label->width(), before.top());
}

} // namespace

void frmSplash::run(ShowMain showMain) {
    frmSplash splash(std::move(showMain));
    splash.Form_Load();
}

frmSplash::frmSplash(ShowMain showMain) : m_showMain(std::move(showMain)) {
    setObjectName(QStringLiteral("frmSplash"));
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Colours::windowBackground());
    setPalette(background);
    Forms::setFixedClientSize(*this, 7320, 4245);

    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFont(Fonts::arial(8.25));
    Twips::place(Frame1, 60, 0, 7200, 4170);

    Image1 = Controls::image(Frame1, "Image1", QStringLiteral(":/resources/logo.png"));
    imgLogo = Controls::image(Frame1, "imgLogo", QStringLiteral(":/resources/splash.png"));
    lblWebAddr = Controls::label(Frame1, "lblWebAddr", QStringLiteral("oskarn.example"),
                                 Fonts::arial(9.75, Fonts::BoldItalic));
    lblProductName =
        Controls::label(Frame1, "lblProductName", {}, Fonts::arial(18, Fonts::BoldItalic));
    lblPlatform = Controls::label(Frame1, "lblPlatform", {}, Fonts::arial(15.75, Fonts::Bold),
                                  Qt::AlignRight);
    lblVersion =
        Controls::label(Frame1, "lblVersion", {}, Fonts::arial(12, Fonts::Bold), Qt::AlignRight);
    lblCopyright = Controls::label(Frame1, "lblCopyright",
                                   QStringLiteral("Copyright \u00A9 Oskarn. All rights reserved."),
                                   Fonts::arial(8.25, Fonts::Plain));
    lblCompany = Controls::label(Frame1, "lblCompany", QStringLiteral("Written by Oskarn"),
                                 Fonts::arial(8.25, Fonts::Plain));

    // The places come before the captions below, since KeepRight takes the right edge from them.
    // The platform and version labels share one: 4965 + 1890 = 5580 + 1275 = 6855.
    Twips::place(Image1, 2580, 180, 4500, 825);
    Twips::place(imgLogo, 360, 600, 2055, 2145);
    Twips::place(lblWebAddr, 3960, 1080, 1575, 255);
    Twips::place(lblProductName, 2640, 1680, 105, 420);
    Twips::place(lblPlatform, 4965, 2340, 1890, 360);
    Twips::place(lblVersion, 5580, 2700, 1275, 285);
    Twips::place(lblCopyright, 3720, 3060, 3255, 255);
    Twips::place(lblCompany, 3720, 3360, 2415, 255);

    setCaption(lblPlatform, QStringLiteral("Windows XP"), Grow::KeepRight);
    setCaption(lblVersion, QStringLiteral("Version 1.0"), Grow::KeepRight);

    // Frame1 covers nearly the whole window and receives the mouse events there, so the splash
    // watches it through a filter.
    Frame1->installEventFilter(this);
}

void frmSplash::Form_Load() {
    // 1. Centre on the screen.
    Forms::centre(*this);
    // 2. The version, as major.minor.revision.
    const QVersionNumber version =
        QVersionNumber::fromString(QCoreApplication::applicationVersion());
    // QVersionNumber gives 0 for a part that is absent, so 1.4 reads as Version 1.4.0.
    setCaption(lblVersion,
               QStringLiteral("Version %1.%2.%3")
                   .arg(version.majorVersion())
                   .arg(version.minorVersion())
                   .arg(version.microVersion()),
               Grow::KeepRight);
    // 3. The product name.
    setCaption(lblProductName, QCoreApplication::applicationName(), Grow::KeepLeft);
    // 4. Show and repaint at once.
    show();
    // Painting has to happen before the wait, because a held thread handles no paint events.
    Refresh();
    // 5. Hold the user-interface thread.
    Sleep::sleep(SplashWait);
    // 6. Unload, which hands over to the main window.
    Unload();
}

void frmSplash::Form_Unload() {
    // The callback must not be empty: calling an empty std::function throws.
    m_showMain();
}

void frmSplash::Unload() {
    if (m_unloaded)
        return;
    // Set before the callback, which may process events: a key or click arriving then finds the
    // flag and returns.
    m_unloaded = true;
    hide();
    Form_Unload();
}

void frmSplash::keyPressEvent(QKeyEvent* event) {
    // Keys that produce no text, such as Shift or the arrows, don't close the splash.
    if (event->text().isEmpty())
        QFrame::keyPressEvent(event);
    else
        Unload();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Frame1 && event->type() == QEvent::MouseButtonRelease)
        Unload();
    // The event is passed on, so Frame1 still gets the release.
    return QFrame::eventFilter(watched, event);
}

// A window only just shown may not be on screen yet: let the window system put it there,
// handling no input meanwhile, so that the repaint reaches the screen.
void frmSplash::Refresh() {
    QElapsedTimer waited;
    waited.start();
    // windowHandle() is null until the native window exists, so show() has to come first. The wait
    // is limited to about a second in case the window is never exposed; input held back meanwhile
    // stays queued.
    while (!windowHandle()->isExposed() && waited.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // repaint() draws immediately, whereas update() would wait for an event loop that the coming
    // sleep holds up.
    repaint();
}
