#include "windows/frmMain.h"
#include "windows/frmSplash.h"
#include "windows/toolkit/Forms.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Docking and centring set window positions, which a native Wayland client cannot: under a
    // Wayland session run on its X server unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        (qgetenv("XDG_SESSION_TYPE") == "wayland" ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));

    // The splash holds the start for its wait, then hands over to the main window.
    frmSplash::run([] {
        frmMain& main = Forms::instance<frmMain>();
        main.show();
        main.repaint();
        // The keyboard goes to the working window, so its shortcuts work at once.
        main.activateWindow();
    });
    return QApplication::exec();
}
