/*
 * Carries a signal out of its handler and into the event loop through a pipe. The constructor
 * opens the pipe, then the notifier, then installs the handlers; the destructor takes the handlers
 * away first, so that an installed handler has an open descriptor to write to.
 */
#include "serial/SignalWatcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int watchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeEnd{-1};

// Only async-signal-safe calls here: write(2), with errno kept for the interrupted code.
void forwardSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd.load(), &number, 1);
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal)) {
    // Non-blocking at both ends: a full pipe makes the handler's write fail instead of hanging,
    // and the read loop below ends once the pipe is empty.
    if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
        unsigned char number = 0;
        while (::read(m_pipe[0], &number, 1) == 1)
            m_onSignal(number);
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : watchedSignals)
        ::sigaction(signal, &action, nullptr);
}

SignalWatcher::~SignalWatcher() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : watchedSignals)
        ::sigaction(signal, &action, nullptr);
    writeEnd = -1;
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    for (const int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}
