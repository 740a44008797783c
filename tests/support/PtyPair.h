#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal pair for tests: the test holds the master, the program under test opens
// the slave by its path. The slave is kept open here too (and released by releaseSlave) so
// that the master never sees a hang-up before the program has opened its end.
class PtyPair {
public:
    PtyPair() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        if (::tcgetattr(m_slave, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_slave, TCSANOW, &raw);
        }
    }
    ~PtyPair() {
        releaseSlave();
        closeMaster();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    [[nodiscard]] bool isValid() const { return m_master >= 0 && m_slave >= 0; }
    [[nodiscard]] QString slavePath() const { return m_slavePath; }
    [[nodiscard]] int master() const { return m_master; }

    void releaseSlave() {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }
    void closeMaster() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // The slave's line settings: on Linux a pty master's termios requests act on its slave.
    [[nodiscard]] termios attributes() const {
        termios tio{};
        ::tcgetattr(m_master, &tio);
        return tio;
    }

    bool setAttributes(const termios& tio) { return ::tcsetattr(m_master, TCSANOW, &tio) == 0; }

    // Writes all of data into the master, waiting for room as long as timeoutMs allows.
    bool writeAll(const QByteArray& data, int timeoutMs = 5000) {
        qsizetype done = 0;
        QElapsedTimer clock;
        clock.start();
        while (done < data.size()) {
            const ssize_t n = ::write(m_master, data.constData() + done, data.size() - done);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (clock.elapsed() > timeoutMs)
                return false;
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return true;
    }

    // Reads from the master until count bytes came or timeoutMs passed; returns what came.
    QByteArray readExactly(qsizetype count, int timeoutMs = 5000) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        char buffer[65536];
        while (got.size() < count && clock.elapsed() <= timeoutMs) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
        }
        return got;
    }

    // Everything the master can read right now, waiting at most waitMs for the first byte.
    QByteArray readAvailable(int waitMs = 50) {
        QByteArray got;
        char buffer[65536];
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return got;
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};
