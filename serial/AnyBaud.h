#pragma once

#include <QtGlobal>

#include <optional>

// Any whole baud rate through the kernel's termios2 (BOTHER), which <termios.h> cannot name:
// its own unit, as the two headers declare the same structures differently.
namespace AnyBaud {

// Sets the speed both ways to baud, keeping every other setting; returns 0 or the errno.
[[nodiscard]] int set(int fd, qint32 baud);
// The output speed the driver holds now; nullopt when it cannot tell.
[[nodiscard]] std::optional<qint32> held(int fd);

} // namespace AnyBaud
