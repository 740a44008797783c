#include "serial/SignalWatcher.h"
#include "serial/modCoreCalls.h"
#include "windows/CommandLine.h"
#include "windows/frmMain.h"
#include "windows/frmSplash.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/Platform.h"
#include "windows/toolkit/QtSetup.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    // The command line comes before any window, so that --help and --list-ports need no display.
    CommandLine::Start start;
    if (const std::optional<int> exitCode = CommandLine::run(argc, argv, start))
        return *exitCode;

    // Without a display Qt would abort with a page of plug-in diagnostics; one line says it.
    if (const QString missing = Platform::missingDisplay(); !missing.isEmpty()) {
        std::fprintf(stderr, "quillon: %s\n", qPrintable(missing));
        return 1;
    }
    // The platform is chosen before the application connects to the display.
    Platform::choose();
    QtSetup::storeNothing();
    QApplication app(argc, argv);
    QtSetup::loadQtTranslations(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));

    // The splash holds the start for its wait, then hands over to the main window.
    frmSplash::run([start] {
        frmMain& main = Forms::instance<frmMain>();
        main.show();
        main.repaint();
        // The keyboard goes to the working window, so its shortcuts work at once.
        main.activateWindow();
        // The start state of the command line, as the settings dialog and Open Port(s) take it.
        CommandLine::apply(start, main);
    });
    // SIGTERM, SIGINT and SIGHUP end the program as File > Exit does, once the main window
    // is there; before it, no port is open and the default ending leaves nothing behind.
    const SignalWatcher watcher([](int) { modCoreCalls::ShutDownProgram(); });
    return QApplication::exec();
}
