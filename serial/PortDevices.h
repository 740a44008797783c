#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which device stands behind serial port number n (1 to 6), and what the system knows of it.
namespace PortDevices {

constexpr int firstPort = 1;
constexpr int lastPort = 6;

// Where the device of a number came from, strongest first.
enum class Source {
    Option,     // --com n=DEVICE on the command line
    Variable,   // QUILLON_COM<n>
    SystemList, // the n-th serial port the system lists
    None,       // nothing is behind the number
};

struct Mapping {
    int port = 0;
    // The device as it will be opened: a path, relative names resolved by resolvedName(), or
    // a remote port's URL as given.
    QString device;
    Source source = Source::None;
    // Why the device must not be opened (it is the system console); empty when it may be.
    QString refusal;

    [[nodiscard]] bool usable() const { return !device.isEmpty() && refusal.isEmpty(); }
};

// What the system tells of a device; fields it does not know stay empty.
struct DeviceFacts {
    QString description;
    QString manufacturer;
    QString vidPid; // "0403:6001"
    QString serialNumber;
    QStringList byIdNames;
    bool pseudoTerminal = false;
};

// A relative name is taken inside /dev ("ttyUSB0" is /dev/ttyUSB0, "serial/by-id/..." too),
// except one starting with "./" or "../", which is taken from the working directory. Done once,
// here, so that every check and the open itself see the same file. A remote port's URL
// (rfc2217://HOST:PORT, socket://HOST:PORT) stays as it is.
[[nodiscard]] QString resolvedName(const QString& given);

// --com: maps a number to a device ahead of QUILLON_COM<n>; an empty device removes it.
void setOverride(int port, const QString& device);
void clearOverrides();

// --com n=DEVICE first, then QUILLON_COM<n> when set and not empty, then COM<n> on Windows or
// the n-th entry of listedDevices(). A number out of range has no mapping at all.
[[nodiscard]] Mapping mapping(int port);

// The device to open for the number; empty when nothing usable is behind it.
[[nodiscard]] std::optional<QString> devicePath(int port);

// The message for an open of a number whose mapping is not usable; empty when it is usable.
[[nodiscard]] QString unusableReason(int port);

[[nodiscard]] DeviceFacts facts(const QString& device);

// What a local path is, found without opening it.
enum class PathKind {
    Absent,      // nothing is there (an adapter may be plugged in later)
    NoDevice,    // a file, a folder or anything else that is no character device
    OtherDevice, // a character device that is no terminal (/dev/null)
    Terminal,    // a character device of the tty class, pseudo-terminals included
};
[[nodiscard]] PathKind pathKind(const QString& path);

// The kernel driver of a tty device ("ftdi_sio", "cdc_acm", "serial"), empty when the system
// names none (a pseudo-terminal) or the path is no tty.
[[nodiscard]] QString driverName(const QString& device);

// Where a symbolic link finally points ("/dev/ttyUSB0" for a by-id name); empty for a path that
// is no link or points nowhere.
[[nodiscard]] QString linkTarget(const QString& path);

// The links in the folder that point at the device, as full paths, sorted.
[[nodiscard]] QStringList linksTo(const QString& device,
                                  const QString& folder = QStringLiteral("/dev/serial/by-id"));

// "--com 2", "QUILLON_COM2", "the system's list of serial ports".
[[nodiscard]] QString sourceName(Source source, int port);

// A few lines: the device behind the number, how it was chosen and what is known of it, or
// that no device is behind it.
[[nodiscard]] QString describe(int port);

// The serial devices the system lists, sorted by path, without the system console.
[[nodiscard]] QStringList listedDevices();

// The device files of the console list ("tty0 ttyS0" gives /dev/tty0 and /dev/ttyS0).
[[nodiscard]] QStringList consoleDevices(const QString& activeList);

// The device files that serve as the system console on this machine, /dev/console first.
[[nodiscard]] QStringList systemConsoleDevices();

// True for /dev/console and the devices behind it, also when named through a link.
[[nodiscard]] bool isSystemConsole(const QString& device);

} // namespace PortDevices
