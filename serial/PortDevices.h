#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which device stands behind serial port number n (1 to 6).
namespace PortDevices {

// QUILLON_COM<n> when set and not empty; COM<n> on Windows; otherwise the n-th entry of
// listedDevices(). Empty when the number is out of range or no device is behind it.
[[nodiscard]] std::optional<QString> devicePath(int port);

// A few lines for a tool tip: the device behind the number and what is known of it, or that
// no device is behind it.
[[nodiscard]] QString describe(int port);

// The serial devices the system lists, sorted by path, without the system console.
[[nodiscard]] QStringList listedDevices();

// The device files of the console list ("tty0 ttyS0" gives /dev/tty0 and /dev/ttyS0).
[[nodiscard]] QStringList consoleDevices(const QString& activeList);

// The device files that serve as the system console on this machine.
[[nodiscard]] QStringList systemConsoleDevices();

} // namespace PortDevices
