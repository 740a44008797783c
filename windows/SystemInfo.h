#pragma once

#include <QString>
#include <QStringList>

// What a technician asks first about this machine, and the system information viewers that can
// tell more. Used by About > System Info... where the system has no registry.
namespace SystemInfo {

// The viewers tried, in this order, each looked for on the PATH.
[[nodiscard]] QStringList viewers();

// Starts the first viewer installed, by its path and with no arguments, never through a shell.
// Returns the path started, empty when none is installed or none could start.
QString startViewer();

// Kernel, distribution, Qt version, Quillon's port numbers, the serial devices with their
// drivers, owners and modes, and the user's groups: one plain text of a few lines each.
[[nodiscard]] QString report();

} // namespace SystemInfo
