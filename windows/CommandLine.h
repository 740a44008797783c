#pragma once

#include "serial/modCommPortCalls.h"

#include <QObject>
#include <QStringList>
#include <QTextStream>

#include <optional>

// The program's command line: --help, --version, --list-ports, --com N=DEVICE, --capture FILE,
// and the start state: --settings, --pass, --handshake, --dtr, --rts and --open.
namespace CommandLine {

// Exit codes besides 0.
constexpr int usageError = 2;

// What the windows do first, as the command line asks.
struct Start {
    // Chosen in the settings dialog and applied, once the main window has loaded.
    modCommPortCalls::StartChoice choice;
    // Open Port(s), once the main window is up.
    bool openPorts = false;
    // How both ports set DTR and RTS at open; empty keeps the default (raise).
    std::optional<LineAtOpen> dtr;
    std::optional<LineAtOpen> rts;
};

// Reads the arguments (the program's name first), checks every value it can without opening a
// device, maps the ports that --com names, and does what the options ask. Returns the exit code
// when the program ends here, empty when the windows are to start as start says. Needs no
// display, as it makes no window.
[[nodiscard]] std::optional<int> run(const QStringList& arguments, QTextStream& out,
                                     QTextStream& err, Start& start);
[[nodiscard]] std::optional<int> run(const QStringList& arguments, QTextStream& out,
                                     QTextStream& err);

// Once the main window is up: the start state is chosen in the settings dialog and applied as
// its OK button does, and Open Port(s) runs as its menu item does, after the events that show
// the window.
void apply(const Start& start, QObject& mainWindow);

// The same with the program's own arguments, printing to stdout and stderr.
[[nodiscard]] std::optional<int> run(int argc, char* argv[], Start& start);

} // namespace CommandLine
