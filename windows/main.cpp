#include "serial/SignalWatcher.h"
#include "serial/modCoreCalls.h"
#include "windows/CommandLine.h"
#include "windows/frmMain.h"
#include "windows/frmSplash.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/Platform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    // The command line comes before any window, so that --help and --list-ports need no display.
    if (const std::optional<int> exitCode = CommandLine::run(argc, argv))
        return *exitCode;

    // The platform is chosen before the application connects to the display.
    Platform::choose();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));

    // The splash holds the start for its wait, then hands over to the main window.
    frmSplash::run([] {
        frmMain& main = Forms::instance<frmMain>();
        main.show();
        main.repaint();
        // The keyboard goes to the working window, so its shortcuts work at once.
        main.activateWindow();
    });
    // SIGTERM, SIGINT and SIGHUP end the program as File > Exit does, once the main window
    // is there; before it, no port is open and the default ending leaves nothing behind.
    const SignalWatcher watcher([](int) { modCoreCalls::ShutDownProgram(); });
    return QApplication::exec();
}
