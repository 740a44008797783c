/*
 * Gathers a plain text report on the machine, its serial devices and the user's rights to them,
 * and can start an installed viewer instead. report() builds a list of lines from top to bottom,
 * taking the device part from deviceLines() and the group names from two sources: the groups this
 * process holds now and those the user database lists. Comparing the two shows membership that
 * needs a new login. Look-ups that fail turn into a number, a fixed phrase or a left-out line, so
 * the report is still completed.
 */
#include "windows/SystemInfo.h"

#include "serial/PortDevices.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSerialPortInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SystemInfo {

namespace {

// The device file's owner group and mode, as ls -l shows them ("dialout crw-rw----").
QString ownership(const QString& device) {
    struct stat st {};
    // stat() follows symbolic links, so for a link this describes the device it points to.
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return QStringLiteral("cannot be examined");
    QString mode = QStringLiteral("c---------");
    const char* letters = "rwxrwxrwx";
    // Bit 0 tests 0400, the owner's read right, and bit 8 tests 0001, execute for others; position
    // 0 of the text holds the type letter, hence the + 1. Mode 0660 sets bits 0, 1, 3 and 4 and
    // gives "crw-rw----".
    for (int bit = 0; bit < 9; ++bit)
        if (st.st_mode & (0400 >> bit))
            mode[bit + 1] = QLatin1Char(letters[bit]);
    const group* owner = ::getgrgid(st.st_gid);
    const QString name =
        owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(st.st_gid);
    return QStringLiteral("group %1, %2").arg(name, mode);
}

// An id without an entry in the group database is shown as its number, so it still appears in the
// lists.
QString groupName(gid_t id) {
    const group* entry = ::getgrgid(id);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(id);
}

// The groups this process runs with: the ones that decide whether a device opens.
QStringList sessionGroups() {
    // A first call with size 0 only asks how many groups there are; the second fills the vector
    // and its result trims it. The -1 of a failed call is raised to 0, as a negative size would
    // turn into a huge one.
    std::vector<gid_t> ids(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    ids.resize(static_cast<std::size_t>(std::max(::getgroups(int(ids.size()), ids.data()), 0)));
    // getgroups() may leave out the effective group, which also counts when a device is opened, so
    // it is put in front if missing.
    if (std::find(ids.begin(), ids.end(), ::getegid()) == ids.end())
        ids.insert(ids.begin(), ::getegid());
    QStringList names;
    for (const gid_t id : ids)
        names << groupName(id);
    return names;
}

// The groups the user database gives the user: those of the next login.
QStringList accountGroups(const passwd& user) {
    int count = 64;
    std::vector<gid_t> ids(static_cast<std::size_t>(count));
    // A negative result means that 64 entries were too few; count then holds the number needed,
    // and the second call runs with a vector of that size.
    if (::getgrouplist(user.pw_name, user.pw_gid, ids.data(), &count) < 0) {
        ids.resize(static_cast<std::size_t>(count));
        ::getgrouplist(user.pw_name, user.pw_gid, ids.data(), &count);
    }
    ids.resize(static_cast<std::size_t>(std::max(count, 0)));
    QStringList names;
    for (const gid_t id : ids)
        names << groupName(id);
    return names;
}

QString distribution() {
    const QString pretty = QSysInfo::prettyProductName();
    return pretty.isEmpty() ? QSysInfo::productType() : pretty;
}

QStringList deviceLines() {
    QStringList devices;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        devices << info.systemLocation();
    // Sorting gives a steady order from one report to the next.
    devices.sort();
    devices.removeDuplicates();
    QStringList lines;
    for (const QString& device : std::as_const(devices)) {
        const QString driver = PortDevices::driverName(device);
        QString line = QStringLiteral("  %1: driver %2, %3")
                           .arg(device, driver.isEmpty() ? QStringLiteral("unknown") : driver,
                                ownership(device));
        if (PortDevices::isSystemConsole(device))
            line += QStringLiteral(", the system console (never opened)");
        lines << line;
        const PortDevices::DeviceFacts known = PortDevices::facts(device);
        QStringList details;
        // Facts that are empty are skipped, so the joined line has no stray commas, and a device
        // with none gets no detail line.
        for (const QString& detail :
             {known.description, known.manufacturer, known.vidPid, known.serialNumber})
            if (!detail.isEmpty())
                details << detail;
        if (!details.isEmpty())
            lines << QStringLiteral("    ") + details.join(QStringLiteral(", "));
        for (const QString& link : known.byIdNames)
            lines << QStringLiteral("    also ") + link;
    }
    if (lines.isEmpty())
        lines << QStringLiteral("  none: the system lists no serial device");
    return lines;
}

} // namespace

QStringList viewers() {
    return {QStringLiteral("hardinfo"), QStringLiteral("kinfocenter")};
}

QString startViewer() {
    for (const QString& name : viewers()) {
        const QString path = QStandardPaths::findExecutable(name);
        // A viewer that is found but fails to start does not end the search; the next name is
        // tried.
        if (!path.isEmpty() && QProcess::startDetached(path, {}))
            return path;
    }
    return {};
}

QString report() {
    QStringList lines;
    lines << QStringLiteral("Kernel: %1 %2 (%3)")
                 .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                      QSysInfo::currentCpuArchitecture());
    lines << QStringLiteral("System: ") + distribution();
    // qVersion() is the library loaded at run time and QT_VERSION_STR the headers compiled
    // against; with a shared Qt the two can differ.
    lines << QStringLiteral("Qt: %1 (Quillon built with %2), platform %3")
                 .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
                      QGuiApplication::platformName());
    lines << QStringLiteral("Quillon: ") + QCoreApplication::applicationVersion();
    lines << QString() << QStringLiteral("Quillon's ports:");
    // Only the first line of each port's description is used, which keeps one line per port.
    for (int port = PortDevices::firstPort; port <= PortDevices::lastPort; ++port)
        lines << QStringLiteral("  ") + PortDevices::describe(port).section(u'\n', 0, 0);
    lines << QString() << QStringLiteral("Serial devices:") << deviceLines();

    lines << QString();
    // The entry is null when the user database does not know the id; the name then stays empty and
    // the comparison of groups is skipped.
    const passwd* user = ::getpwuid(::geteuid());
    const QString name = user ? QString::fromLocal8Bit(user->pw_name) : QString();
    lines << QStringLiteral("User: %1 (uid %2)").arg(name).arg(::geteuid());
    const QStringList session = sessionGroups();
    lines << QStringLiteral("Groups: ") + session.join(QStringLiteral(", "));
    if (user) {
        // If the account has "anna" and "dialout" but the session only "anna", pending holds
        // "dialout". Both lists take their names from groupName(), so groups without a name still
        // match by number.
        QStringList pending;
        for (const QString& group : accountGroups(*user))
            if (!session.contains(group))
                pending << group;
        if (!pending.isEmpty())
            lines << QStringLiteral("Given since this session began (log in again to use them): ") +
                         pending.join(QStringLiteral(", "));
    }
    // Root is left out because it can open the devices without belonging to the group.
    if (!session.contains(QStringLiteral("dialout")) && ::geteuid() != 0)
        lines << QStringLiteral("Not in the group dialout, which owns most serial devices: "
                                "sudo adduser %1 dialout, then log in again.")
                     .arg(name);
    return lines.join(u'\n') + u'\n';
}

} // namespace SystemInfo
