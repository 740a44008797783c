#pragma once

#include <QString>

#include <stdexcept>

// A failure of the serial control or one of its links, with a reason a technician can act on
// (the OS's words and the device path).
class CommError : public std::runtime_error {
public:
    explicit CommError(const QString& reason)
        : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    [[nodiscard]] QString reason() const { return m_reason; }

private:
    QString m_reason;
};
