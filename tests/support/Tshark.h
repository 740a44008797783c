#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Reads a capture back with the real tshark: one line per packet of the fields asked for,
// separated by tabs, with the RTAC serial payload handed to the Modbus RTU dissector if asked.
namespace Tshark {

[[nodiscard]] inline bool available() {
    return !QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty();
}

struct Result {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

inline Result read(const QString& file, const QStringList& fields, bool modbus) {
    QStringList arguments{QStringLiteral("-r"), file, QStringLiteral("-T"),
                          QStringLiteral("fields")};
    if (modbus)
        arguments << QStringLiteral("-d") << QStringLiteral("rtacser.data,mbrtu");
    for (const QString& field : fields)
        arguments << QStringLiteral("-e") << field;
    QProcess tshark;
    // A private configuration, so that no user's preferences change what is decoded.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WIRESHARK_CONFIG_DIR"), QStringLiteral("/nonexistent"));
    tshark.setProcessEnvironment(environment);
    tshark.start(QStringLiteral("tshark"), arguments);
    tshark.waitForFinished(60000);
    Result result;
    result.exitCode = tshark.exitStatus() == QProcess::NormalExit ? tshark.exitCode() : -1;
    const QString out = QString::fromUtf8(tshark.readAllStandardOutput());
    result.lines = out.split(u'\n', Qt::SkipEmptyParts);
    // Only the warning about running as root is left out; anything else tshark says counts.
    QStringList errors = QString::fromUtf8(tshark.readAllStandardError()).split(u'\n');
    errors.removeIf([](const QString& line) {
        return line.isEmpty() || line.startsWith(QStringLiteral("Running as user"));
    });
    result.errors = errors.join(u'\n');
    return result;
}

} // namespace Tshark
