#pragma once

#include <QStringList>
#include <QTextStream>

#include <optional>

// The program's command line: --help, --version, --list-ports, --com N=DEVICE and --capture FILE.
namespace CommandLine {

// Exit codes besides 0.
constexpr int usageError = 2;

// Reads the arguments (the program's name first), maps the ports that --com names, and does
// what the options ask. Returns the exit code when the program ends here, empty when the
// windows are to start. Needs no display, as it makes no window.
[[nodiscard]] std::optional<int> run(const QStringList& arguments, QTextStream& out,
                                     QTextStream& err);

// The same with the program's own arguments, printing to stdout and stderr.
[[nodiscard]] std::optional<int> run(int argc, char* argv[]);

} // namespace CommandLine
