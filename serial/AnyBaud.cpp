/*
 * Changes or reads a port's speed by fetching its whole termios2 from the kernel, so that set
 * writes the other settings back as they were.
 */
#include "serial/AnyBaud.h"

#include <cerrno>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace AnyBaud {

int set(int fd, qint32 baud) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    // BOTHER in both speed fields, the input's shifted by IBSHIFT, makes the kernel read the
    // numbers below.
    tio.c_cflag = (tio.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = static_cast<speed_t>(baud);
    tio.c_ispeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno;
}

std::optional<qint32> held(int fd) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return std::nullopt;
    return static_cast<qint32>(tio.c_ospeed);
}

} // namespace AnyBaud
