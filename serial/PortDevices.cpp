#include "serial/PortDevices.h"

#include <QFile>
#include <QSerialPortInfo>

#include <algorithm>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace PortDevices {

namespace {

constexpr int firstPort = 1;
constexpr int lastPort = 6;

QString environmentPath(int port) {
    return qEnvironmentVariable(qPrintable(QStringLiteral("QUILLON_COM%1").arg(port)));
}

// The device numbers of a character device file, or 0 when it is none.
dev_t deviceNumber(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return st.st_rdev;
}

bool isOneOf(const QString& path, const QStringList& consoles) {
    if (consoles.contains(path))
        return true;
    const dev_t number = deviceNumber(path);
    return number != 0 && std::any_of(consoles.begin(), consoles.end(),
                                      [&](const QString& c) { return deviceNumber(c) == number; });
}

QString hex4(quint16 value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

QStringList consoleDevices(const QString& activeList) {
    QStringList devices;
    const QStringList names = activeList.simplified().split(u' ', Qt::SkipEmptyParts);
    for (const QString& name : names)
        devices << QStringLiteral("/dev/") + name;
    return devices;
}

QStringList systemConsoleDevices() {
#ifdef Q_OS_LINUX
    QFile active(QStringLiteral("/sys/class/tty/console/active"));
    if (active.open(QIODevice::ReadOnly))
        return consoleDevices(QString::fromLocal8Bit(active.readAll()));
#endif
    return {};
}

QStringList listedDevices() {
    const QStringList consoles = systemConsoleDevices();
    QStringList devices;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        if (!isOneOf(info.systemLocation(), consoles))
            devices << info.systemLocation();
    }
    devices.sort();
    devices.removeDuplicates();
    return devices;
}

std::optional<QString> devicePath(int port) {
    if (port < firstPort || port > lastPort)
        return std::nullopt;
    const QString fromEnvironment = environmentPath(port);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    const QStringList devices = listedDevices();
    if (port > devices.size())
        return std::nullopt;
    return devices.at(port - 1);
#endif
}

QString describe(int port) {
    const std::optional<QString> path = devicePath(port);
    if (!path)
        return QStringLiteral("COM %1: no device is behind this number.").arg(port);

    QStringList lines{QStringLiteral("COM %1: %2").arg(port).arg(*path)};
    if (!environmentPath(port).isEmpty())
        lines << QStringLiteral("(set by QUILLON_COM%1)").arg(port);

    const dev_t number = deviceNumber(*path);
    // Unix98 pseudo-terminal slaves have the major numbers 136 to 143.
    if (number != 0 && major(number) >= 136 && major(number) <= 143)
        lines << QStringLiteral("a pseudo-terminal");
    const auto ports = QSerialPortInfo::availablePorts();
    const auto info = std::find_if(ports.begin(), ports.end(), [&](const QSerialPortInfo& i) {
        return i.systemLocation() == *path || i.portName() == *path ||
               (number != 0 && deviceNumber(i.systemLocation()) == number);
    });
    if (info != ports.end()) {
        if (!info->description().isEmpty())
            lines << info->description();
        if (!info->manufacturer().isEmpty())
            lines << QStringLiteral("Manufacturer: ") + info->manufacturer();
        if (info->hasVendorIdentifier() && info->hasProductIdentifier())
            lines << QStringLiteral("VID:PID %1:%2")
                         .arg(hex4(info->vendorIdentifier()), hex4(info->productIdentifier()));
        if (!info->serialNumber().isEmpty())
            lines << QStringLiteral("Serial number: ") + info->serialNumber();
    }
    return lines.join(u'\n');
}

} // namespace PortDevices
