/*
 * Finds the device behind a COM number and collects what the system tells of it. mapping() makes
 * the choice, and devicePath(), unusableReason() and describe() each call it afresh, so their
 * answers follow changes in the environment and in the plugged devices. The table of overrides is
 * the only state held here, and no lock guards it. Local devices are compared by device number as
 * well as by path, so that a link and its target count as one.
 */
#include "serial/PortDevices.h"

#include "serial/MSComm.h"
#include "serial/RemoteLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <array>
#include <optional>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace PortDevices {

namespace {

// Indexed by the port number itself, so slot 0 stays unused. An empty string means no override.
// Callers check inRange() before they index.
std::array<QString, lastPort + 1>& overrides() {
    static std::array<QString, lastPort + 1> devices;
    return devices;
}

bool inRange(int port) {
    return port >= firstPort && port <= lastPort;
}

QString variableName(int port) {
    return QStringLiteral("QUILLON_COM%1").arg(port);
}

// An unset variable and an empty one both give an empty string, which mapping() takes as no
// choice.
QString environmentName(int port) {
    return qEnvironmentVariable(qPrintable(variableName(port)));
}

// The device numbers of a character device file, or 0 when it is none.
dev_t deviceNumber(const QString& path) {
    struct stat st {};
    // stat() follows links, so a by-id name yields the numbers of the device it leads to.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return st.st_rdev;
}

bool isOneOf(const QString& path, const QStringList& consoles) {
    if (consoles.contains(path))
        return true;
    // The comparison by text above also works for a file that is absent. Here 0 must be ruled out,
    // or two paths that are no devices would count as the same one.
    const dev_t number = deviceNumber(path);
    return number != 0 && std::any_of(consoles.begin(), consoles.end(),
                                      [&](const QString& c) { return deviceNumber(c) == number; });
}

QString hex4(quint16 value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

bool sameDevice(const QString& a, const QString& b) {
    if (a == b)
        return true;
    const dev_t number = deviceNumber(a);
    return number != 0 && deviceNumber(b) == number;
}

// The sysfs folder of a character device, named by its numbers; empty for none.
QString sysfsFolder(dev_t number) {
    const QString folder =
        QStringLiteral("/sys/dev/char/%1:%2").arg(major(number)).arg(minor(number));
    // The entry under /sys/dev/char is a link; its resolved path lies in the device tree, where
    // driverName() can climb from folder to parent.
    return QFileInfo(folder).canonicalFilePath();
}

bool isPseudoTerminal(dev_t number) {
    // Unix98 pseudo-terminal slaves have the major numbers 136 to 143.
    return number != 0 && major(number) >= 136 && major(number) <= 143;
}

// One line on what stands at a local path, when that is not a serial device as it should be.
QString pathProblem(const QString& path) {
    switch (pathKind(path)) {
    case PathKind::Absent:
        return QStringLiteral("absent: there is no such file at present");
    case PathKind::NoDevice:
        return QStringLiteral("not a serial device: %1 is no character device").arg(path);
    case PathKind::OtherDevice:
        return QStringLiteral("not a serial device: %1 is a character device but no terminal")
            .arg(path);
    case PathKind::Terminal:
        break;
    }
    return {};
}

// What is known of a port on a network server: its protocol, and the server's signature once
// a port opened on it in this run.
void describeRemote(const QString& url, QStringList& lines) {
    std::optional<RemoteAddress> address;
    // A URL that does not parse becomes a line of the description instead of an exception out of
    // describe().
    try {
        address = parseRemoteAddress(url);
    } catch (const CommError& error) {
        lines << QStringLiteral("not usable: ") + error.reason();
        return;
    }
    lines << (address->protocol == RemoteProtocol::Rfc2217
                  ? QStringLiteral("a port on an RFC 2217 server (Telnet Com Port Control)")
                  : QStringLiteral("a port on a raw TCP server (no line settings)"));
    if (const QString signature = knownSignature(address->url()); !signature.isEmpty())
        lines << QStringLiteral("Server: ") + signature;
}

} // namespace

QString resolvedName(const QString& given) {
    // The empty name passes through unchanged because setOverride() stores it to remove an
    // override; put under /dev it would name the folder.
    if (given.isEmpty() || isRemoteName(given))
        return given;
    if (QDir::isAbsolutePath(given))
        return QDir::cleanPath(given);
    if (given.startsWith(QLatin1String("./")) || given.startsWith(QLatin1String("../")))
        return QDir::cleanPath(QDir::current().absoluteFilePath(given));
    // Cleaning works on the text alone and follows no links: "serial/../ttyS1" becomes /dev/ttyS1,
    // while a by-id name stays a by-id name.
    return QDir::cleanPath(QStringLiteral("/dev/") + given);
}

void setOverride(int port, const QString& device) {
    if (inRange(port))
        overrides()[static_cast<std::size_t>(port)] = resolvedName(device);
}

void clearOverrides() {
    overrides().fill(QString());
}

QStringList consoleDevices(const QString& activeList) {
    QStringList devices;
    // The kernel ends the list with a line feed; simplified() strips it, so that it does not end
    // up in the last device's name.
    const QStringList names = activeList.simplified().split(u' ', Qt::SkipEmptyParts);
    for (const QString& name : names)
        devices << QStringLiteral("/dev/") + name;
    return devices;
}

QStringList systemConsoleDevices() {
    QStringList devices;
#ifdef Q_OS_LINUX
    // Named even when the list below cannot be read. It has device numbers of its own, so the
    // terminals behind it are found only through that list.
    devices << QStringLiteral("/dev/console");
    QFile active(QStringLiteral("/sys/class/tty/console/active"));
    if (active.open(QIODevice::ReadOnly))
        devices << consoleDevices(QString::fromLocal8Bit(active.readAll()));
#endif
    return devices;
}

bool isSystemConsole(const QString& device) {
    return isOneOf(device, systemConsoleDevices());
}

QStringList listedDevices() {
    // Read once for all ports, where isSystemConsole() would read the list again for each.
    const QStringList consoles = systemConsoleDevices();
    QStringList devices;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        if (!isOneOf(info.systemLocation(), consoles))
            devices << info.systemLocation();
    }
    // The order decides the COM numbers in mapping(). It is by text, so /dev/ttyUSB10 comes before
    // /dev/ttyUSB2.
    devices.sort();
    devices.removeDuplicates();
    return devices;
}

Mapping mapping(int port) {
    Mapping result;
    result.port = port;
    if (!inRange(port))
        return result;
    // An override was resolved when it was stored, a variable is resolved below. Either wins even
    // when its device is absent: the search does not go on to the next source.
    if (const QString& option = overrides()[static_cast<std::size_t>(port)]; !option.isEmpty()) {
        result.device = option;
        result.source = Source::Option;
    } else if (const QString variable = environmentName(port); !variable.isEmpty()) {
        result.device = resolvedName(variable);
        result.source = Source::Variable;
    } else {
#ifdef Q_OS_WIN
        result.device = QStringLiteral("COM%1").arg(port);
        result.source = Source::SystemList;
#else
        const QStringList devices = listedDevices();
        // With two devices listed, port 2 takes the entry at index 1, and port 3 keeps
        // Source::None and an empty device.
        if (port <= devices.size()) {
            result.device = devices.at(port - 1);
            result.source = Source::SystemList;
        }
#endif
    }
    // Checked whatever the source. The device stays filled in beside the refusal, so that messages
    // can name it; usable() is what tells the two cases apart.
    if (!result.device.isEmpty() && isSystemConsole(result.device))
        result.refusal = QStringLiteral("%1 is the system console, which Quillon does not open")
                             .arg(result.device);
    return result;
}

std::optional<QString> devicePath(int port) {
    const Mapping mapped = mapping(port);
    if (!mapped.usable())
        return std::nullopt;
    return mapped.device;
}

QString unusableReason(int port) {
    const Mapping mapped = mapping(port);
    if (mapped.usable())
        return {};
    // The three texts are filled in by one call, so a percent sign in a device name is not taken
    // for a place marker.
    if (!mapped.refusal.isEmpty())
        return QStringLiteral("COM %1 maps to %2 (%3): %4.")
            .arg(port)
            .arg(mapped.device, sourceName(mapped.source, port), mapped.refusal);
    return QStringLiteral("No device is behind COM %1: the system lists no serial port for that "
                          "number, and neither --com %1=DEVICE nor QUILLON_COM%1 is set.")
        .arg(port);
}

QStringList linksTo(const QString& device, const QString& folder) {
    QStringList links;
    const QString target = QFileInfo(device).canonicalFilePath();
    // A missing device resolves to an empty path, and so does a dangling link: without this return
    // every dangling link in the folder would match.
    if (target.isEmpty())
        return links;
    // QDir::System is needed because links to device files are listed as system entries, not as
    // plain files.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::System | QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() && entry.canonicalFilePath() == target)
            links << entry.absoluteFilePath();
    }
    return links;
}

DeviceFacts facts(const QString& device) {
    DeviceFacts known;
    known.pseudoTerminal = isPseudoTerminal(deviceNumber(device));
    const auto ports = QSerialPortInfo::availablePorts();
    // The port name matches a bare "ttyUSB0"; sameDevice() matches full paths, links included.
    const auto info = std::find_if(ports.begin(), ports.end(), [&](const QSerialPortInfo& i) {
        return i.portName() == device || sameDevice(i.systemLocation(), device);
    });
    if (info != ports.end()) {
        known.description = info->description();
        known.manufacturer = info->manufacturer();
        if (info->hasVendorIdentifier() && info->hasProductIdentifier())
            known.vidPid = hex4(info->vendorIdentifier()) + u':' + hex4(info->productIdentifier());
        known.serialNumber = info->serialNumber();
    }
    known.byIdNames = linksTo(device);
    return known;
}

QString sourceName(Source source, int port) {
    switch (source) {
    case Source::Option:
        return QStringLiteral("--com %1").arg(port);
    case Source::Variable:
        return variableName(port);
    case Source::SystemList:
        return QStringLiteral("the system's list of serial ports");
    case Source::None:
        break;
    }
    return QStringLiteral("nothing");
}

QString describe(int port) {
    const Mapping mapped = mapping(port);
    // Tests the device and not usable(), so that a refused console is still described, with its
    // reason.
    if (mapped.device.isEmpty())
        return QStringLiteral("COM %1: no device is behind this number.").arg(port);

    QStringList lines{QStringLiteral("COM %1: %2").arg(port).arg(mapped.device)};
    lines << QStringLiteral("chosen by ") + sourceName(mapped.source, port);
    if (!mapped.refusal.isEmpty()) {
        lines << QStringLiteral("refused: ") + mapped.refusal;
        return lines.join(u'\n');
    }
    // Ends here, since the lookups below treat the name as a local path, which a URL is not.
    if (isRemoteName(mapped.device)) {
        describeRemote(mapped.device, lines);
        return lines.join(u'\n');
    }
    // A problem does not end the description: for an absent file the lookups below find nothing
    // and add no lines.
    if (const QString problem = pathProblem(mapped.device); !problem.isEmpty())
        lines << problem;
    if (const QString target = linkTarget(mapped.device); !target.isEmpty())
        lines << QStringLiteral("links to ") + target;
    const DeviceFacts known = facts(mapped.device);
    if (known.pseudoTerminal)
        lines << QStringLiteral("a pseudo-terminal");
    if (!known.description.isEmpty())
        lines << known.description;
    if (!known.manufacturer.isEmpty())
        lines << QStringLiteral("Manufacturer: ") + known.manufacturer;
    if (!known.vidPid.isEmpty())
        lines << QStringLiteral("VID:PID ") + known.vidPid;
    if (!known.serialNumber.isEmpty())
        lines << QStringLiteral("Serial number: ") + known.serialNumber;
    if (const QString driver = driverName(mapped.device); !driver.isEmpty())
        lines << QStringLiteral("Driver: ") + driver;
    for (const QString& link : known.byIdNames)
        lines << QStringLiteral("also ") + link;
    return lines.join(u'\n');
}

PathKind pathKind(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return PathKind::Absent;
    if (!S_ISCHR(st.st_mode))
        return PathKind::NoDevice;
    // Decided by number before sysfs is asked, since pseudo-terminal slaves have no folder there
    // and would come out as OtherDevice.
    if (isPseudoTerminal(st.st_rdev))
        return PathKind::Terminal;
    // For a terminal the link resolves to /sys/class/tty. For /dev/null it leads to the mem class,
    // so that is OtherDevice, as is a device whose subsystem cannot be found.
    const QString subsystem =
        QFileInfo(sysfsFolder(st.st_rdev) + QStringLiteral("/subsystem")).canonicalFilePath();
    return subsystem.endsWith(QLatin1String("/class/tty")) ? PathKind::Terminal
                                                           : PathKind::OtherDevice;
}

QString driverName(const QString& device) {
    const dev_t number = deviceNumber(device);
    if (number == 0)
        return {};
    const QString folder = sysfsFolder(number);
    if (folder.isEmpty())
        return {};
    // The serial core puts port devices of its own between a UART and its tty; the driver that
    // matters is the first one above them.
    QString parent = QFileInfo(folder + QStringLiteral("/device")).canonicalFilePath();
    // Each turn drops the last part of the path, up to /sys/devices at most. A tty without a
    // device link starts with an empty parent and skips the loop.
    while (!parent.isEmpty() && parent != QLatin1String("/sys/devices")) {
        const QString driver = QFileInfo(parent + QStringLiteral("/driver")).canonicalFilePath();
        // A driver link that resolves into /sys/bus/serial-base is passed over and the climb goes
        // on; the first other one gives its last path part, such as ftdi_sio, as the name.
        if (!driver.isEmpty() && !driver.contains(QLatin1String("/bus/serial-base/")))
            return QFileInfo(driver).fileName();
        parent = QFileInfo(parent).path();
    }
    return {};
}

QString linkTarget(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return {};
    // Follows a whole chain of links, not just the first, and gives an absolute path even where a
    // link is relative.
    return info.canonicalFilePath();
}

} // namespace PortDevices
