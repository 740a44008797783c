// The relay end to end, side by side with socat on the same cables: one-byte latency each
// way, a stop-and-wait transfer, two-way throughput (also with COM2 on a ser2net); the flash under
// the display in use; the memory taken while the pass-through port is held by XOFF; the cost of a
// tick as the logs grow and the CPU that the idle timers take. Run by tools/bench.sh under Xvfb,
// with QUILLON_NULLMODEM naming the cable tool.

#include "support/TestBytes.h"
#include "windows/frmHexRx.h"
#include "windows/frmMain.h"
#include "windows/frmMonitor.h"
#include "windows/frmOptions.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Platform.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"
#include "serial/modTimerCalls.h"

#include "support/Loopback.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;
constexpr double KB = 1000;
constexpr double MB = 1000 * KB;

// A flash stays bright for one refresh of its screen; its repaints may add at most this.
constexpr double FlashGoalMs = 2.5;

double refreshPeriodMs() {
    return 1000.0 / QGuiApplication::primaryScreen()->refreshRate();
}
constexpr double LatencyP50GoalMs = 5.0;
constexpr double LatencyP99GoalMs = 10.0;
constexpr double IdleCpuGoal = 2.0;
constexpr double TickGrowthGoal = 2.0;
constexpr qint64 HeldGrowthGoal = 8 * MiB;
constexpr qsizetype BlockSize = KiB;
// Floods of each relay, taken in turns, whose medians are compared.
constexpr int FloodRounds = 5;
// A direction that moves nothing for this long has stalled: its missing bytes are lost.
constexpr int StallMs = 15000;

// The bench itself could not do its work (a cable, a port, a lost byte); not a missed goal.
class BenchFailure : public std::runtime_error {
public:
    explicit BenchFailure(const QString& why) : std::runtime_error(why.toStdString()) {}
};

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Seconds on a processor of every thread of a process, from the scheduler's own count;
// threads named skipName are left out.
double tasksCpuSeconds(const QString& pid, const QByteArray& skipName = {}) {
    double seconds = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!skipName.isEmpty()) {
            QFile comm(tasks + QStringLiteral("/%1/comm").arg(tid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == skipName)
                continue;
        }
        QFile schedstat(tasks + QStringLiteral("/%1/schedstat").arg(tid));
        if (schedstat.open(QIODevice::ReadOnly))
            seconds += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return seconds;
}

// The far ends' threads carry this name, so that this process's count can leave them out.
constexpr char FarEndThread[] = "far end";

// Processor time of the whole machine so far, busy and in all, in clock ticks.
std::pair<double, double> machineTicks() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    double all = 0;
    for (qsizetype i = 1; i < fields.size(); ++i)
        all += fields.at(i).toDouble();
    // idle and iowait
    const double idle = fields.value(4).toDouble() + fields.value(5).toDouble();
    return {all - idle, all};
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

const char* verdict(bool met) {
    return met ? "PASS" : "MISS";
}

// The machine's load, printed next to the figures: other work on the two cores slows them.
QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

QByteArray randomBytes(qsizetype size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<qsizetype>(8, size - i));
    }
    return bytes;
}

// Runs the event loop, and with it Quillon's timers, until done() holds; false on timeout.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        } else if (clock.elapsed() > timeoutMs) {
            timedOut = true;
            loop.quit();
        }
    });
    check.start(10);
    if (!done())
        loop.exec();
    return !timedOut;
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Process CPU time over ms of the event loop, in percent of one core.
double cpuPercentOver(int ms) {
    const double before = processCpuSeconds();
    const auto start = Clock::now();
    runFor(ms);
    return 100.0 * (processCpuSeconds() - before) * 1000.0 / msBetween(start, Clock::now());
}

// What any program pays for two 1 ms timers in an event loop, before Quillon's window exists.
double emptyTimersCpuPercent(int ms) {
    QTimer first;
    QTimer second;
    first.start(1);
    second.start(1);
    return cpuPercentOver(ms);
}

void showAndWait(QWidget& window) {
    window.show();
    if (!runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                  10000))
        throw BenchFailure(
            QStringLiteral("the window \"%1\" was never shown").arg(window.windowTitle()));
}

// A helper program that lives as long as this object, and dies with the bench if the bench
// dies first.
class ChildProcess {
public:
    ChildProcess(const QString& program, const QStringList& arguments, const QString& readyText,
                 const QString& what)
        : m_what(what) {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setReadChannel(QProcess::StandardError);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            throw BenchFailure(
                QStringLiteral("%1 could not be started: %2").arg(what, m_process.errorString()));
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (!said.contains(readyText.toUtf8())) {
            if (m_process.state() == QProcess::NotRunning || clock.elapsed() > 10000)
                throw BenchFailure(QStringLiteral("%1 did not get ready; it said: %2")
                                       .arg(what, QString::fromLocal8Bit(said.trimmed())));
            m_process.waitForReadyRead(100);
            said += m_process.readAllStandardError();
        }
    }
    ~ChildProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] QString pid() const { return QString::number(m_process.processId()); }

private:
    QString m_what;
    QProcess m_process;
};

// socat relaying the two ports' devices, as the reference relay.
std::unique_ptr<ChildProcess> startSocat(const QString& com1, const QString& com2) {
    return std::make_unique<ChildProcess>(
        QStringLiteral("socat"),
        QStringList{QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("-b65536"),
                    com1 + QStringLiteral(",raw,echo=0"), com2 + QStringLiteral(",raw,echo=0")},
        QStringLiteral("starting data transfer loop"), QStringLiteral("socat"));
}

// A virtual null-modem cable between two paths.
class Cable {
public:
    Cable(const QString& tool, const QString& end0, const QString& end1,
          const QStringList& options = {})
        : m_process(QStringLiteral("python3"), QStringList{tool, end0, end1} + options,
                    QStringLiteral("ready"),
                    QStringLiteral("The cable %1 <-> %2").arg(end0, end1)) {}

    [[nodiscard]] QString pid() const { return m_process.pid(); }

private:
    ChildProcess m_process;
};

// The device at the far end of a cable, played by the bench: raw, non-blocking.
class FarEnd {
public:
    FarEnd(const QString& path, const QString& name) : m_name(name) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            throw BenchFailure(QStringLiteral("The far end %1 (%2) could not be opened: %3")
                                   .arg(name, path, QString::fromLocal8Bit(std::strerror(errno))));
        termios raw{};
        if (::tcgetattr(m_fd, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_fd, TCSANOW, &raw);
        }
    }
    ~FarEnd() { ::close(m_fd); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    [[nodiscard]] const QString& name() const { return m_name; }

    // Writes all bytes, waiting for room; false when stop was raised first.
    bool writeAll(const char* data, qsizetype size, const std::atomic<bool>& stop) const {
        qsizetype done = 0;
        while (done < size) {
            const ssize_t n =
                ::write(m_fd, data + done, std::min<qsizetype>(size - done, 64 * KiB));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (stop)
                return false;
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
        return true;
    }

    // What arrives within timeoutMs, at most size bytes; 0 when nothing came.
    qsizetype readSome(char* buffer, qsizetype size, int timeoutMs) const {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return 0;
        const ssize_t n = ::read(m_fd, buffer, size);
        return n > 0 ? n : 0;
    }

    // Reads exactly size bytes unless nothing comes for timeoutMs.
    QByteArray readExactly(qsizetype size, int timeoutMs) const {
        QByteArray bytes(size, Qt::Uninitialized);
        qsizetype done = 0;
        while (done < size) {
            const qsizetype n = readSome(bytes.data() + done, size - done, timeoutMs);
            if (n == 0)
                break;
            done += n;
        }
        bytes.truncate(done);
        return bytes;
    }

    // Throws away what is waiting, so that a measurement starts on an empty line.
    void drain() const {
        char scratch[4096];
        while (readSome(scratch, sizeof scratch, 50) > 0) {
        }
    }

private:
    QString m_name;
    int m_fd = -1;
};

// One direction of a two-way flood, seen from its receiving far end.
struct Direction {
    QString name;
    qsizetype sent = 0;
    qsizetype received = 0;
    qsizetype wrong = 0;
    double seconds = 0;

    [[nodiscard]] qsizetype lost() const { return std::max<qsizetype>(0, sent - received); }
    [[nodiscard]] qsizetype extra() const { return std::max<qsizetype>(0, received - sent); }
    [[nodiscard]] double bytesPerSecond() const { return seconds > 0 ? sent / seconds : 0; }
    [[nodiscard]] bool intact() const { return lost() == 0 && extra() == 0 && wrong == 0; }
};

// Whose processor time a flood counts.
struct CpuMeter {
    std::function<double()> relaySeconds;
    QStringList cablePids;
};

// Processor time spent while a flood ran: seconds of the relay and of the cables, and the
// cores of the machine busy on average.
struct FloodCpu {
    double relay = 0;
    double cables = 0;
    double busyCores = 0;
};

// Which directions of a flood carry bytes: both at once, or one while the other is silent.
enum class Ways { Both, FirstAlone, SecondAlone };

// Writes size random bytes into each far end at once (or into one, as ways says), at full
// speed, and reads each at the other end, checking every byte; with a meter, also what the
// flood cost in processor time.
std::pair<Direction, Direction> flood(const FarEnd& a, const FarEnd& b, qsizetype size,
                                      Ways ways = Ways::Both, const CpuMeter* meter = nullptr,
                                      FloodCpu* cpu = nullptr) {
    struct Stream {
        const FarEnd* from;
        const FarEnd* to;
        qsizetype size = 0;
        QByteArray sent;
        std::vector<char> received;
        std::atomic<qsizetype> count{0};
        std::atomic<qint64> lastProgressMs{0};
        double seconds = 0;
    };
    Stream streams[2];
    streams[0].from = &a;
    streams[0].to = &b;
    streams[1].from = &b;
    streams[1].to = &a;
    streams[0].size = ways == Ways::SecondAlone ? 0 : size;
    streams[1].size = ways == Ways::FirstAlone ? 0 : size;
    streams[0].sent = randomBytes(streams[0].size, 1);
    streams[1].sent = randomBytes(streams[1].size, 2);

    const auto cablesSeconds = [meter] {
        double seconds = 0;
        for (const QString& pid : meter->cablePids)
            seconds += tasksCpuSeconds(pid);
        return seconds;
    };
    const bool metered = meter && cpu;
    FloodCpu spent;
    std::pair<double, double> machineBefore;
    if (metered) {
        spent.relay = -meter->relaySeconds();
        spent.cables = -cablesSeconds();
        machineBefore = machineTicks();
    }

    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    clock.start();
    for (Stream& s : streams) {
        s.received.resize(s.size + 64 * KiB);
        threads.emplace_back([&s, &stop] {
            ::pthread_setname_np(::pthread_self(), FarEndThread);
            s.from->writeAll(s.sent.constData(), s.sent.size(), stop);
        });
        threads.emplace_back([&s, &stop, &clock, start] {
            ::pthread_setname_np(::pthread_self(), FarEndThread);
            while (!stop) {
                const qsizetype at = std::min<qsizetype>(s.count, s.size);
                const qsizetype n =
                    s.to->readSome(s.received.data() + at, qsizetype(s.received.size()) - at, 100);
                if (n == 0)
                    continue;
                if (s.count < s.size && s.count + n >= s.size)
                    s.seconds = msBetween(start, Clock::now()) / 1000.0;
                s.count += n;
                s.lastProgressMs = clock.elapsed();
            }
        });
    }

    const auto finished = [&] {
        return streams[0].count >= streams[0].size && streams[1].count >= streams[1].size;
    };
    const auto stalled = [&] {
        const qint64 now = clock.elapsed();
        return std::any_of(std::begin(streams), std::end(streams), [&](const Stream& s) {
            return s.count < s.size && now - s.lastProgressMs > StallMs;
        });
    };
    runUntil([&] { return finished() || stalled(); }, INT_MAX);
    if (metered) {
        spent.relay += meter->relaySeconds();
        spent.cables += cablesSeconds();
        const auto [busy, all] = machineTicks();
        spent.busyCores = (busy - machineBefore.first) / std::max(1.0, all - machineBefore.second) *
                          double(::sysconf(_SC_NPROCESSORS_ONLN));
        *cpu = spent;
    }
    // A duplicated byte would come after the last expected one.
    runFor(300);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    std::pair<Direction, Direction> result;
    Direction* directions[2] = {&result.first, &result.second};
    for (int i = 0; i < 2; ++i) {
        const Stream& s = streams[i];
        Direction& d = *directions[i];
        d.name = s.from->name() + QStringLiteral("->") + s.to->name();
        d.sent = s.size;
        d.received = s.count;
        d.seconds = s.seconds;
        const qsizetype compared = std::min(d.sent, d.received);
        for (qsizetype j = 0; j < compared; ++j)
            d.wrong += s.received[j] != s.sent[j];
    }
    return result;
}

// Clicks on a button of the main window, posted from a thread of their own at random moments as
// the X server's events come, each waiting for the event loop as those do: the milliseconds from
// each post to the click it makes.
class ClickProbe {
public:
    ClickProbe(QAbstractButton* button, std::vector<double>& clicks)
        : m_button(button), m_clicks(clicks) {
        m_connection = QObject::connect(button, &QAbstractButton::clicked, [this] {
            std::lock_guard lock(m_mutex);
            if (!m_posted.empty()) {
                m_clicks.push_back(msBetween(m_posted.front(), Clock::now()));
                m_posted.erase(m_posted.begin());
            }
        });
        m_thread = std::thread([this] {
            std::mt19937 random(7);
            std::uniform_int_distribution<int> gapMs(10, 30);
            const QPointF inside(m_button->width() / 2.0, m_button->height() / 2.0);
            while (!m_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
                {
                    std::lock_guard lock(m_mutex);
                    m_posted.push_back(Clock::now());
                }
                for (const QEvent::Type type :
                     {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(
                        m_button,
                        new QMouseEvent(type, inside, m_button->mapToGlobal(inside), Qt::LeftButton,
                                        type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                         : Qt::NoButton,
                                        Qt::NoModifier));
            }
        });
    }
    ~ClickProbe() {
        m_stop = true;
        m_thread.join();
        // The clicks still on their way are taken before the count is read.
        runFor(200);
        QObject::disconnect(m_connection);
    }
    ClickProbe(const ClickProbe&) = delete;
    ClickProbe& operator=(const ClickProbe&) = delete;

private:
    QAbstractButton* m_button;
    std::vector<double>& m_clicks;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_posted;
    std::atomic<bool> m_stop{false};
    QMetaObject::Connection m_connection;
    std::thread m_thread;
};

struct Trip {
    bool fromA = true;
    Clock::time_point sent;
    Clock::time_point arrived;
    [[nodiscard]] double ms() const { return msBetween(sent, arrived); }
};

// One byte at a time, alternately each way, on an otherwise idle line; milliseconds from
// the write at one far end to the read at the other.
std::vector<Trip> latencies(const FarEnd& a, const FarEnd& b, int count, double gapMs) {
    std::vector<Trip> samples;
    QString failure;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> jitter(0.0, 10.0);
        for (int i = 0; i < count && failure.isEmpty(); ++i) {
            const FarEnd& from = i % 2 ? b : a;
            const FarEnd& to = i % 2 ? a : b;
            const char byte = static_cast<char>(i * 37);
            std::atomic<bool> never{false};
            const auto sent = Clock::now();
            from.writeAll(&byte, 1, never);
            const QByteArray got = to.readExactly(1, 3000);
            const auto arrived = Clock::now();
            if (got != QByteArray(1, byte)) {
                failure = QStringLiteral("byte %1 of the latency run (%2->%3) %4")
                              .arg(i)
                              .arg(from.name(), to.name(),
                                   got.isEmpty() ? QStringLiteral("never arrived")
                                                 : QStringLiteral("arrived changed"));
                break;
            }
            samples.push_back({i % 2 == 0, sent, arrived});
            std::this_thread::sleep_for(
                std::chrono::duration<double, std::milli>(gapMs + jitter(random)));
        }
        finished = true;
    });
    runUntil([&] { return bool(finished); }, INT_MAX);
    worker.join();
    if (!failure.isEmpty())
        throw BenchFailure(failure);
    return samples;
}

// What a 1 ms timer delivers in this event loop, next to Quillon's two.
double timerPeriodMs(int ms) {
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    runFor(ms);
    return ticks > 0 ? double(ms) / ticks : double(ms);
}

struct Flashes {
    double median = 0;
    double min = 0;
};

Flashes flashTimes(int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        modCommPortCalls::FlashMainPortTxLed();
        times.push_back(msBetween(start, Clock::now()));
    }
    return {percentile(times, 50), *std::min_element(times.begin(), times.end())};
}

// One tick with a 1 KB chunk waiting on the main port, and the repaint that it causes.
struct TickCost {
    double pollMs = 0;
    double repaintMs = 0;
};

TickCost tickWithChunk(const FarEnd& a, const FarEnd& b) {
    const QByteArray chunk = randomBytes(KiB, 4);
    std::atomic<bool> never{false};
    for (int attempt = 0; attempt < 5; ++attempt) {
        runFor(20);
        a.writeAll(chunk.constData(), chunk.size(), never);
        // Without the event loop no tick runs, while the port's own thread takes the bytes in.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const qsizetype before = modGlobalVars::MainPortLog().size();
        const auto start = Clock::now();
        modTimerCalls::PollIncomingData();
        const auto polled = Clock::now();
        QCoreApplication::processEvents();
        const auto repainted = Clock::now();
        const QByteArray relayed = b.readExactly(KiB, 1000);
        if (modGlobalVars::MainPortLog().size() - before == KiB && relayed.size() == KiB)
            return {msBetween(start, polled), msBetween(polled, repainted)};
        b.drain();
    }
    throw BenchFailure(QStringLiteral("a 1 KB chunk never arrived whole within one tick"));
}

TickCost medianTick(const FarEnd& a, const FarEnd& b, int count) {
    std::vector<double> polls;
    std::vector<double> repaints;
    for (int i = 0; i < count; ++i) {
        const TickCost cost = tickWithChunk(a, b);
        polls.push_back(cost.pollMs);
        repaints.push_back(cost.repaintMs);
    }
    return {percentile(polls, 50), percentile(repaints, 50)};
}

void fillMainPortLog(qsizetype bytes) {
    const QByteArray block = randomBytes(qsizetype(MB), 5);
    for (qsizetype done = 0; done < bytes; done += block.size())
        modGlobalVars::MainPortLog().append(block);
}

// The latency of one direction of a latency run.
struct Spread {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Spread spreadOf(const std::vector<Trip>& trips, bool fromA) {
    std::vector<double> ms;
    for (const Trip& trip : trips)
        if (trip.fromA == fromA)
            ms.push_back(trip.ms());
    return {percentile(ms, 50), percentile(ms, 99), *std::max_element(ms.begin(), ms.end())};
}

// Blocks sent from a to b, each acknowledged by one byte from b before the next is sent, as
// a serial boot loader takes a file.
struct Transfer {
    double seconds = 0;
    double blockP50Ms = 0;
    double blockP99Ms = 0;
};

Transfer stopAndWait(const FarEnd& a, const FarEnd& b, int blocks) {
    std::vector<double> blockMs;
    QString failure;
    std::atomic<bool> finished{false};
    const auto start = Clock::now();
    // The transfer ends with the last acknowledgement, not when this thread notices: a tick
    // that flashes holds it for up to four flashes.
    auto end = start;
    std::thread worker([&] {
        std::atomic<bool> never{false};
        for (int i = 0; i < blocks && failure.isEmpty(); ++i) {
            const QByteArray block = randomBytes(BlockSize, 100 + std::uint64_t(i));
            const auto sent = Clock::now();
            a.writeAll(block.constData(), block.size(), never);
            if (b.readExactly(block.size(), 3000) != block) {
                failure = QStringLiteral("block %1 of the stop-and-wait transfer did not arrive "
                                         "whole")
                              .arg(i);
                break;
            }
            const char ack = '\x06';
            b.writeAll(&ack, 1, never);
            if (a.readExactly(1, 3000) != QByteArray(1, ack)) {
                failure = QStringLiteral("the acknowledgement of block %1 did not arrive").arg(i);
                break;
            }
            blockMs.push_back(msBetween(sent, Clock::now()));
        }
        end = Clock::now();
        finished = true;
    });
    runUntil([&] { return bool(finished); }, INT_MAX);
    worker.join();
    if (!failure.isEmpty())
        throw BenchFailure(failure);
    return {msBetween(start, end) / 1000.0, percentile(blockMs, 50), percentile(blockMs, 99)};
}

// Bytes of every value but XON and XOFF, which a line with XON/XOFF keeps for itself; the
// same seed gives the same bytes, so the receiver checks them without a copy of the whole.
class TextStream {
public:
    explicit TextStream(std::uint64_t seed) : m_state(seed) {}
    QByteArray next(qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& byte : bytes) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            byte = static_cast<char>(m_state >> 56);
            if (byte == '\x11' || byte == '\x13')
                byte = static_cast<char>(byte | 0x80);
        }
        return bytes;
    }

private:
    std::uint64_t m_state;
};

// The main port with XON/XOFF, its pass-through port held by an XOFF from the device behind
// it while the device on the main port sends; then XON, and every byte must arrive.
struct HeldPass {
    qsizetype size = 0;
    qint64 residentGrowth = 0;
    qsizetype sentWhileHeld = 0;
    qsizetype loggedWhileHeld = 0;
    double heldSeconds = 0;
    qsizetype arrived = 0;
    qsizetype wrong = 0;
    [[nodiscard]] bool intact() const { return arrived == size && wrong == 0; }
};

HeldPass xoffHeldPass(const QString& tool, const QTemporaryDir& work, qsizetype size) {
    const QString devC = work.filePath(QStringLiteral("devC"));
    const QString com3 = work.filePath(QStringLiteral("com3"));
    const QString com4 = work.filePath(QStringLiteral("com4"));
    const QString devD = work.filePath(QStringLiteral("devD"));
    // Short cables, so that a sender held back is held back within a wire's reach.
    const QStringList shortCable{QStringLiteral("--buffer"), QString::number(64 * KiB)};
    const Cable cableC(tool, devC, com3, shortCable);
    const Cable cableD(tool, com4, devD, shortCable);
    const FarEnd c(devC, QStringLiteral("devC"));
    const FarEnd d(devD, QStringLiteral("devD"));
    qputenv("QUILLON_COM1", QFile::encodeName(com3));
    qputenv("QUILLON_COM2", QFile::encodeName(com4));
    modGlobalVars::Ui->setOptionsSelection(DialogSelection{0, 5, 1, 0, 0, 2, 0, 1});
    modCommPortCalls::ApplyPortSettings();
    modCommPortCalls::OpenPorts();
    if (!modGlobalVars::MSComm1->PortOpen() || !modGlobalVars::MSComm2->PortOpen())
        throw BenchFailure(QStringLiteral("the ports did not open with XON/XOFF"));
    std::atomic<bool> never{false};
    const char xoff = '\x13';
    d.writeAll(&xoff, 1, never);
    runFor(500);
    modCommPortCalls::ClearReceiveBuffer();
    runFor(500);

    HeldPass result;
    result.size = size;
    // Memory freed by the earlier runs goes back to the system, so that using it again shows.
    ::malloc_trim(0);
    const qint64 before = residentBytes();
    qint64 peak = before;
    std::atomic<qsizetype> sent{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        TextStream stream(7);
        while (sent < size && !stop) {
            const QByteArray piece = stream.next(std::min<qsizetype>(64 * KiB, size - sent));
            if (!c.writeAll(piece.constData(), piece.size(), stop))
                break;
            sent += piece.size();
        }
    });
    QElapsedTimer clock;
    clock.start();
    qsizetype lastSent = 0;
    qint64 lastProgressMs = 0;
    runUntil(
        [&] {
            peak = std::max(peak, residentBytes());
            if (sent != lastSent) {
                lastSent = sent;
                lastProgressMs = clock.elapsed();
            }
            return sent == size || clock.elapsed() - lastProgressMs > 3000;
        },
        INT_MAX);
    runUntil(
        [&] {
            peak = std::max(peak, residentBytes());
            return clock.elapsed() - lastProgressMs > 4000;
        },
        INT_MAX);
    result.heldSeconds = clock.elapsed() / 1000.0;
    result.sentWhileHeld = sent;
    result.loggedWhileHeld = modGlobalVars::MainPortLog().size();
    result.residentGrowth = peak - before;

    const char xon = '\x11';
    d.writeAll(&xon, 1, never);
    std::atomic<bool> finished{false};
    std::thread reader([&] {
        TextStream expected(7);
        std::vector<char> buffer(64 * KiB);
        while (result.arrived < size) {
            const qsizetype n = d.readSome(
                buffer.data(), std::min<qsizetype>(qsizetype(buffer.size()), size - result.arrived),
                StallMs);
            if (n == 0)
                break;
            const QByteArray want = expected.next(n);
            for (qsizetype i = 0; i < n; ++i)
                result.wrong += buffer[std::size_t(i)] != want[i];
            result.arrived += n;
        }
        // A byte beyond the last one sent would be a duplicate.
        char extra[256];
        result.arrived += d.readSome(extra, sizeof extra, 300);
        finished = true;
    });
    runUntil([&] { return bool(finished); }, INT_MAX);
    reader.join();
    stop = true;
    writer.join();
    modCommPortCalls::ClosePorts();
    modCommPortCalls::ClearReceiveBuffer();
    return result;
}

struct Options {
    // A pcapng capture of the line monitor, with the Monitor window shown, during the run.
    QString capture;
    qsizetype floodBytes = 8 * MiB;
    qsizetype heldBytes = 64 * MiB;
    int latencyBytes = 300;
    int blocks = 200;
};

void printFlood(const char* who, const std::pair<Direction, Direction>& result) {
    for (const Direction& d : {result.first, result.second})
        std::printf("  %s %s: %.0f KB/s, %lld of %lld bytes arrived, %lld lost, %lld extra, %lld "
                    "changed\n",
                    who, qPrintable(d.name), d.bytesPerSecond() / KB, qlonglong(d.received),
                    qlonglong(d.sent), qlonglong(d.lost()), qlonglong(d.extra()),
                    qlonglong(d.wrong));
}

QString corruption(const char* who, const std::pair<Direction, Direction>& result) {
    QStringList broken;
    for (const Direction& d : {result.first, result.second})
        if (!d.intact())
            broken << QStringLiteral("%1 %2 lost %3, added %4 and changed %5 bytes")
                          .arg(QString::fromLatin1(who), d.name)
                          .arg(d.lost())
                          .arg(d.extra())
                          .arg(d.wrong);
    return broken.join(QStringLiteral("; "));
}

// What one relay did on the cables, Quillon's or socat's.
struct RelayFigures {
    Spread aToB;
    Spread bToA;
    Transfer transfer;
    std::pair<Direction, Direction> flood;
    FloodCpu floodCpu;
};

RelayFigures measureRelay(const FarEnd& a, const FarEnd& b, const Options& options, double gapMs,
                          const CpuMeter& meter) {
    RelayFigures figures;
    a.drain();
    b.drain();
    const std::vector<Trip> trips = latencies(a, b, options.latencyBytes, gapMs);
    figures.aToB = spreadOf(trips, true);
    figures.bToA = spreadOf(trips, false);
    figures.transfer = stopAndWait(a, b, options.blocks);
    runFor(int(gapMs));
    figures.flood = flood(a, b, options.floodBytes, Ways::Both, &meter, &figures.floodCpu);
    return figures;
}

void printLatencyRow(const char* name, const Spread& quillon, const Spread& socat, bool& missed) {
    const bool met = quillon.p50 <= LatencyP50GoalMs && quillon.p99 <= LatencyP99GoalMs;
    missed |= !met;
    std::printf("  one-byte latency %s   p50 %6.1f / p99 %6.1f ms   p50 %5.1f / p99 %5.1f ms   "
                "p50 <= %.0f, p99 <= %.0f ms   %s\n",
                name, quillon.p50, quillon.p99, socat.p50, socat.p99, LatencyP50GoalMs,
                LatencyP99GoalMs, verdict(met));
}

// The round of median speed in one direction; its losses are those of every round, so that a
// byte lost in any round shows.
Direction medianRound(const std::vector<std::pair<Direction, Direction>>& rounds, bool first) {
    std::vector<Direction> directions;
    for (const auto& round : rounds)
        directions.push_back(first ? round.first : round.second);
    std::sort(directions.begin(), directions.end(), [](const Direction& x, const Direction& y) {
        return x.bytesPerSecond() < y.bytesPerSecond();
    });
    Direction median = directions[directions.size() / 2];
    median.wrong = 0;
    qsizetype lost = 0;
    qsizetype extra = 0;
    for (const Direction& d : directions) {
        median.wrong += d.wrong;
        lost += d.lost();
        extra += d.extra();
    }
    // Recounted so that lost() and extra() give the totals of every round.
    median.received = median.sent - lost + extra;
    return median;
}

QString roundSpeeds(const std::vector<std::pair<Direction, Direction>>& rounds, bool first) {
    QStringList speeds;
    for (const auto& round : rounds)
        speeds << QString::number((first ? round.first : round.second).bytesPerSecond() / KB, 'f',
                                  0);
    return speeds.join(QLatin1Char(' '));
}

void printFloodRow(const Direction& quillon, const Direction& socat, bool& missed) {
    const bool met = quillon.intact() && quillon.bytesPerSecond() >= socat.bytesPerSecond();
    missed |= !met;
    std::printf("  throughput %s       %7.0f KB/s, %lld lost   %6.0f KB/s, %lld lost   "
                ">= socat, 0 lost   %s (%.2f of socat)\n",
                qPrintable(quillon.name), quillon.bytesPerSecond() / KB,
                qlonglong(quillon.lost() + quillon.extra() + quillon.wrong),
                socat.bytesPerSecond() / KB, qlonglong(socat.lost() + socat.extra() + socat.wrong),
                verdict(met), quillon.bytesPerSecond() / std::max(1.0, socat.bytesPerSecond()));
}

// The median over the rounds of each processor figure.
void printFloodCpu(const std::vector<FloodCpu>& quillon, const std::vector<FloodCpu>& socat) {
    const auto median = [](const std::vector<FloodCpu>& rounds, double FloodCpu::*figure) {
        std::vector<double> values;
        for (const FloodCpu& round : rounds)
            values.push_back(round.*figure);
        return percentile(values, 50);
    };
    std::printf("  processor time per round, medians: relay %.2f s Quillon (its own threads; the X "
                "server's work for its flashes not counted) / %.2f s socat; the two cables %.2f / "
                "%.2f s; busy cores %.2f / %.2f of %ld\n",
                median(quillon, &FloodCpu::relay), median(socat, &FloodCpu::relay),
                median(quillon, &FloodCpu::cables), median(socat, &FloodCpu::cables),
                median(quillon, &FloodCpu::busyCores), median(socat, &FloodCpu::busyCores),
                ::sysconf(_SC_NPROCESSORS_ONLN));
}

// One flood through a serial device server, by Quillon or by socat: both ways at once, and
// each way alone. A relay that starves one way while it writes the other gains in the other as
// much as it loses, which only the ways alone show.
struct RemoteFlood {
    QString who;
    std::pair<Direction, Direction> result;
    std::pair<Direction, Direction> alone;
};

// A flood through a serial device server is short at its speed, so its figures are medians.
constexpr int RemoteFloodRounds = 3;

// The flood both ways at once, then each way alone, between far ends a and c, in turns for
// RemoteFloodRounds rounds; the median round of each.
RemoteFlood floodEveryWay(const QString& who, const FarEnd& a, const FarEnd& c, qsizetype size) {
    std::vector<std::pair<Direction, Direction>> both;
    std::vector<std::pair<Direction, Direction>> alone;
    for (int round = 0; round < RemoteFloodRounds; ++round) {
        both.push_back(flood(a, c, size));
        runFor(300);
        auto& ways = alone.emplace_back();
        ways.first = flood(a, c, size, Ways::FirstAlone).first;
        runFor(300);
        ways.second = flood(a, c, size, Ways::SecondAlone).second;
        runFor(300);
    }
    return {who,
            {medianRound(both, true), medianRound(both, false)},
            {medianRound(alone, true), medianRound(alone, false)}};
}

// What a server port delivers from its device by itself, to a client that only reads: the
// server's own speed, beside which a relay's from it is set. A Telnet port's escapes count as
// the bytes they are; its client here answers no option, which the server may serve a little
// differently, so a relay can come out above it.
struct ServerAlone {
    QString scheme;
    QString settings;
    double bytesPerSecond = 0;
};

double serverDelivers(quint16 port, const FarEnd& device, qsizetype size) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw BenchFailure(QStringLiteral("ser2net's port %1 took no client").arg(port));
    }
    // The server's greeting is read off before the clock starts.
    runFor(500);
    std::vector<char> buffer(MiB);
    while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
    }
    const QByteArray sent = randomBytes(size, 3);
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    std::thread writer([&] { device.writeAll(sent.constData(), sent.size(), stop); });
    qsizetype received = 0;
    while (received < size) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, StallMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        received += n;
    }
    const double seconds = msBetween(start, Clock::now()) / 1000.0;
    stop = true;
    writer.join();
    ::close(fd);
    return received >= size ? double(size) / seconds : 0;
}

// What the README's ser2net example adds to ser2net's defaults, whose 64-byte buffers cut a
// flood into small pieces.
constexpr char Ser2netSpeedOptions[] = "  options:\n"
                                       "    dev-to-net-bufsize: 65536\n"
                                       "    net-to-dev-bufsize: 65536\n";

// The flood again with COM2 on a serial device server: devA <-> COM1, COM2 on a ser2net on the
// loopback (RFC 2217 and raw TCP on the same device) in front of a third cable to devC; then
// socat in Quillon's place, relaying COM1's device to the raw port. Once with ser2net's
// defaults and once with the README's options. Empty, with the reason in skipped, when ser2net
// cannot serve.
std::vector<RemoteFlood> floodsThroughSer2net(const QString& tool, const QTemporaryDir& work,
                                              const FarEnd& a, const QString& com1,
                                              const Options& options,
                                              std::vector<ServerAlone>& alone, QString& skipped) {
    // Debian installs it in /usr/sbin, which a user's PATH may leave out.
    QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                                 {QStringLiteral("/usr/sbin")});
    if (program.isEmpty()) {
        skipped = QStringLiteral("ser2net is not installed (apt-get install ser2net)");
        return {};
    }
    const QString server = work.filePath(QStringLiteral("server"));
    const QString devC = work.filePath(QStringLiteral("devC"));
    const Cable cableC(tool, server, devC);
    const FarEnd c(devC, QStringLiteral("devC"));

    std::vector<RemoteFlood> floods;
    for (const bool tuned : {false, true}) {
        const quint16 rfc2217Port = loopback::freePort();
        const quint16 rawPort = loopback::freePort();
        const QString config = work.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            throw BenchFailure(QStringLiteral("%1 could not be written").arg(config));
        const QString extra = tuned ? QString::fromLatin1(Ser2netSpeedOptions) : QString();
        file.write(QStringLiteral("%YAML 1.1\n---\nconnection: &remote\n"
                                  "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                  "  connector: serialdev,%3,9600n81,local\n%4"
                                  "connection: &raw\n"
                                  "  accepter: tcp,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,9600n81,local\n%4")
                       .arg(rfc2217Port)
                       .arg(rawPort)
                       .arg(server, extra)
                       .toUtf8());
        file.close();
        QProcess ser2net;
        ser2net.setProgram(program);
        ser2net.setArguments({QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"),
                              QStringLiteral("-c"), config});
        ser2net.setProcessChannelMode(QProcess::MergedChannels);
        ser2net.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        ser2net.start();
        const bool up =
            ser2net.waitForStarted(5000) &&
            runUntil(
                [&] {
                    return (loopback::listening(rfc2217Port) && loopback::listening(rawPort)) ||
                           ser2net.state() == QProcess::NotRunning;
                },
                10000) &&
            ser2net.state() == QProcess::Running;
        if (!up) {
            skipped = QStringLiteral("ser2net did not start: %1")
                          .arg(QString::fromLocal8Bit(ser2net.readAll()).simplified());
            return {};
        }
        const QString settings =
            tuned ? QStringLiteral("README's options") : QStringLiteral("ser2net's defaults");
        const struct {
            QString scheme;
            quint16 port;
        } urls[] = {{QStringLiteral("rfc2217"), rfc2217Port}, {QStringLiteral("socket"), rawPort}};
        for (const auto& url : urls) {
            const QByteArray local = qgetenv("QUILLON_COM2");
            qputenv("QUILLON_COM2",
                    QStringLiteral("%1://127.0.0.1:%2").arg(url.scheme).arg(url.port).toLatin1());
            modCommPortCalls::OpenPorts();
            qputenv("QUILLON_COM2", local);
            if (!modGlobalVars::MSComm1->PortOpen() || !modGlobalVars::MSComm2->PortOpen())
                throw BenchFailure(QStringLiteral("the ports did not open with COM2 on ser2net"));
            runFor(500);
            a.drain();
            c.drain();
            floods.push_back(
                floodEveryWay(QStringLiteral("Quillon, %1, %2").arg(url.scheme, settings), a, c,
                              options.floodBytes));
            modCommPortCalls::ClosePorts();
            modCommPortCalls::ClearReceiveBuffer();
            // ser2net takes a moment to give the device up before the next client.
            runFor(500);
        }
        for (const auto& url : urls) {
            std::vector<double> rounds;
            for (int round = 0; round < RemoteFloodRounds; ++round) {
                c.drain();
                rounds.push_back(serverDelivers(url.port, c, options.floodBytes));
                // ser2net takes a moment to give the device up before the next client.
                runFor(500);
            }
            std::sort(rounds.begin(), rounds.end());
            alone.push_back({url.scheme, settings, rounds[rounds.size() / 2]});
        }
        {
            const ChildProcess socat(
                QStringLiteral("socat"),
                QStringList{QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("-b65536"),
                            com1 + QStringLiteral(",raw,echo=0"),
                            QStringLiteral("TCP:127.0.0.1:%1").arg(rawPort)},
                QStringLiteral("starting data transfer loop"), QStringLiteral("socat"));
            runFor(500);
            a.drain();
            c.drain();
            floods.push_back(floodEveryWay(QStringLiteral("socat, socket, %1").arg(settings), a, c,
                                           options.floodBytes));
        }
        ser2net.terminate();
        if (!ser2net.waitForFinished(3000))
            ser2net.kill();
        ser2net.waitForFinished(1000);
        runFor(300);
    }
    return floods;
}

int run(const Options& options, const QStringList& boxes) {
    const QString tool = qEnvironmentVariable("QUILLON_NULLMODEM");
    if (tool.isEmpty() || !QFileInfo(tool).isFile())
        throw BenchFailure(
            QStringLiteral("QUILLON_NULLMODEM must name nullmodem.py (it is \"%1\"); "
                           "tools/bench.sh sets it")
                .arg(tool));
    QTemporaryDir work;
    if (!work.isValid())
        throw BenchFailure(QStringLiteral("no temporary folder: %1").arg(work.errorString()));
    const QString devA = work.filePath(QStringLiteral("devA"));
    const QString com1 = work.filePath(QStringLiteral("com1"));
    const QString com2 = work.filePath(QStringLiteral("com2"));
    const QString devB = work.filePath(QStringLiteral("devB"));
    const Cable cableA(tool, devA, com1);
    const Cable cableB(tool, com2, devB);
    const FarEnd a(devA, QStringLiteral("devA"));
    const FarEnd b(devB, QStringLiteral("devB"));
    qputenv("QUILLON_COM1", QFile::encodeName(com1));
    qputenv("QUILLON_COM2", QFile::encodeName(com2));
    bool missed = false;

    std::printf("Quillon relay benchmark: devA <-> COM1, COM2 <-> devB (two nullmodem.py "
                "cables), COM1 main at 9600,N,8,1 replicating to COM2; platform %s, display %s, "
                "QT_XCB_NO_MITSHM %s; load average %s\n",
                qPrintable(QGuiApplication::platformName()),
                qPrintable(qEnvironmentVariable("DISPLAY")),
                qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM") ? "set" : "not set",
                qPrintable(loadAverage()));

    const double idleFloor = emptyTimersCpuPercent(5000);
    std::printf("reference: two empty 1 ms timers in this process take %.2f %% of one core\n",
                idleFloor);

    frmMain& main = Forms::instance<frmMain>();
    showAndWait(main);
    runFor(1000);

    const double idleClosed = cpuPercentOver(5000);
    missed |= idleClosed > IdleCpuGoal;
    std::printf("idle CPU, ports closed, both 1 ms timers running: %.2f %% of one core (goal <= "
                "%.0f %%) %s\n",
                idleClosed, IdleCpuGoal, verdict(idleClosed <= IdleCpuGoal));

    modGlobalVars::Ui->setOptionsSelection(DialogSelection{0, 5, 1, 0, 0, 2, 0, 0});
    modCommPortCalls::ApplyPortSettings();
    modCommPortCalls::OpenPorts();
    if (!modGlobalVars::MSComm1->PortOpen() || !modGlobalVars::MSComm2->PortOpen())
        throw BenchFailure(
            QStringLiteral("the ports did not open: %1").arg(boxes.join(QStringLiteral("; "))));
    if (!options.capture.isEmpty()) {
        Forms::instance<frmMonitor>().show();
        if (!modMonitorCalls::StartCapture(options.capture))
            throw BenchFailure(QStringLiteral("no capture into %1").arg(options.capture));
        std::printf("line monitor shown, capturing into %s\n", qPrintable(options.capture));
    }
    runFor(1000);

    const double idleOpen = cpuPercentOver(5000);
    missed |= idleOpen > IdleCpuGoal;
    std::printf("idle CPU, ports open, no traffic: %.2f %% of one core (goal <= %.0f %%) %s\n",
                idleOpen, IdleCpuGoal, verdict(idleOpen <= IdleCpuGoal));

    const double tickMs = timerPeriodMs(2000);
    std::printf("tick: a 1 ms timer fires every %.2f ms here\n", tickMs);
    const Flashes flash = flashTimes(30);
    const bool flashMet =
        flash.min >= refreshPeriodMs() && flash.median <= refreshPeriodMs() + FlashGoalMs;
    missed |= !flashMet;
    std::printf("flash (FlashMainPortTxLed, 251 bright repaints) under %s %s: median %.2f ms, "
                "min %.2f ms over 30 (goal: bright for one refresh, %.2f ms, at most %.1f ms "
                "more) %s\n",
                qPrintable(QGuiApplication::platformName()),
                qPrintable(qEnvironmentVariable("DISPLAY")), flash.median, flash.min,
                refreshPeriodMs(), FlashGoalMs, verdict(flashMet));

    // Two flashes follow each relayed byte; the next byte waits until they are over.
    const double gapMs = 2 * flash.median + 10;
    const QStringList cablePids{cableA.pid(), cableB.pid()};
    // Quillon's threads only: the far ends run in this process too.
    const CpuMeter quillonMeter{
        [] { return tasksCpuSeconds(QStringLiteral("self"), FarEndThread); }, cablePids};
    const RelayFigures quillon = measureRelay(a, b, options, gapMs, quillonMeter);

    modCommPortCalls::ClearReceiveBuffer();
    showAndWait(Forms::instance<frmHexRx>());
    runFor(500);
    a.drain();
    b.drain();
    const TickCost empty = medianTick(a, b, 15);
    fillMainPortLog(qsizetype(100 * MB));
    runFor(500);
    const TickCost full = medianTick(a, b, 15);
    const double growth =
        (full.pollMs + full.repaintMs) / std::max(1e-6, empty.pollMs + empty.repaintMs);
    missed |= growth > TickGrowthGoal;
    std::printf("tick with a 1 KB chunk, main raw and hex views shown: logs empty %.1f ms (poll "
                "%.1f + repaint %.1f), logs 100 MB %.1f ms (poll %.1f + repaint %.1f), ratio %.2f "
                "(goal <= %.0f) %s\n",
                empty.pollMs + empty.repaintMs, empty.pollMs, empty.repaintMs,
                full.pollMs + full.repaintMs, full.pollMs, full.repaintMs, growth, TickGrowthGoal,
                verdict(growth <= TickGrowthGoal));
    modCommPortCalls::ClearReceiveBuffer();
    Forms::instance<frmHexRx>().hide();

    modCommPortCalls::ClosePorts();
    if (modGlobalVars::MSComm1->PortOpen() || modGlobalVars::MSComm2->PortOpen())
        throw BenchFailure(
            QStringLiteral("the ports did not close: %1").arg(boxes.join(QStringLiteral("; "))));
    RelayFigures socat;
    {
        const auto socatProcess = startSocat(com1, com2);
        socat = measureRelay(a, b, options, gapMs,
                             {[&] { return tasksCpuSeconds(socatProcess->pid()); }, cablePids});
    }
    // More floods, Quillon's and socat's in turns, so that a slow spell of the machine weighs on
    // both relays alike.
    std::vector<std::pair<Direction, Direction>> quillonFloods{quillon.flood};
    std::vector<std::pair<Direction, Direction>> socatFloods{socat.flood};
    std::vector<FloodCpu> quillonCpu{quillon.floodCpu};
    std::vector<FloodCpu> socatCpu{socat.floodCpu};
    std::vector<double> clicks;
    auto* clearString = main.findChild<QAbstractButton*>(QStringLiteral("cmdClearStringToSend"));
    if (!clearString)
        throw BenchFailure(QStringLiteral("the main window has no Clear String button"));
    for (int round = 1; round < FloodRounds; ++round) {
        modCommPortCalls::ClearReceiveBuffer();
        modCommPortCalls::OpenPorts();
        if (!modGlobalVars::MSComm1->PortOpen() || !modGlobalVars::MSComm2->PortOpen())
            throw BenchFailure(QStringLiteral("the ports did not open again: %1")
                                   .arg(boxes.join(QStringLiteral("; "))));
        runFor(200);
        a.drain();
        b.drain();
        {
            const ClickProbe probe(clearString, clicks);
            quillonFloods.push_back(flood(a, b, options.floodBytes, Ways::Both, &quillonMeter,
                                          &quillonCpu.emplace_back()));
        }
        runFor(200);
        modCommPortCalls::ClosePorts();
        const auto socatProcess = startSocat(com1, com2);
        a.drain();
        b.drain();
        const CpuMeter socatMeter{[&] { return tasksCpuSeconds(socatProcess->pid()); }, cablePids};
        socatFloods.push_back(
            flood(a, b, options.floodBytes, Ways::Both, &socatMeter, &socatCpu.emplace_back()));
    }
    modCommPortCalls::ClearReceiveBuffer();
    const std::pair<Direction, Direction> quillonFlood{medianRound(quillonFloods, true),
                                                       medianRound(quillonFloods, false)};
    const std::pair<Direction, Direction> socatFlood{medianRound(socatFloods, true),
                                                     medianRound(socatFloods, false)};
    const QString quillonBroken = corruption("Quillon", quillonFlood);

    std::printf("end to end, far end to far end, the same cables   Quillon"
                "                      socat                        goal\n");
    printLatencyRow("devA->devB", quillon.aToB, socat.aToB, missed);
    printLatencyRow("devB->devA", quillon.bToA, socat.bToA, missed);
    std::printf("  stop-and-wait, %d blocks of %lld bytes   %6.2f s, p50 %.1f ms/block   %5.2f s, "
                "p50 %.1f ms/block   (%.1f times socat's time)\n",
                options.blocks, qlonglong(BlockSize), quillon.transfer.seconds,
                quillon.transfer.blockP50Ms, socat.transfer.seconds, socat.transfer.blockP50Ms,
                quillon.transfer.seconds / std::max(1e-6, socat.transfer.seconds));
    std::printf("  throughput, %.0f MiB each way at once, median of %d rounds taken in turns:\n",
                double(options.floodBytes) / MiB, FloodRounds);
    printFloodRow(quillonFlood.first, socatFlood.first, missed);
    printFloodRow(quillonFlood.second, socatFlood.second, missed);
    if (clicks.empty())
        throw BenchFailure(QStringLiteral("no click came through while both directions flooded"));
    std::printf("click on Clear String while both directions flood: p50 %.1f ms, p99 %.1f ms, "
                "max %.1f ms over %zu clicks (every flash bright for one refresh, up to four a "
                "tick)\n",
                percentile(clicks, 50), percentile(clicks, 99),
                *std::max_element(clicks.begin(), clicks.end()), clicks.size());
    printFlood("Quillon, median round,", quillonFlood);
    printFlood("socat, median round,", socatFlood);
    for (const bool first : {true, false})
        std::printf("  rounds %s in KB/s: Quillon %s; socat %s\n",
                    qPrintable((first ? quillonFlood.first : quillonFlood.second).name),
                    qPrintable(roundSpeeds(quillonFloods, first)),
                    qPrintable(roundSpeeds(socatFloods, first)));
    printFloodCpu(quillonCpu, socatCpu);
    if (const QString broken = corruption("socat", socatFlood); !broken.isEmpty())
        std::printf("note: the reference itself did not carry every byte: %s\n",
                    qPrintable(broken));

    QString remoteSkipped;
    std::vector<ServerAlone> serverAlone;
    const std::vector<RemoteFlood> remote =
        floodsThroughSer2net(tool, work, a, com1, options, serverAlone, remoteSkipped);
    QString remoteBroken;
    if (!remote.empty()) {
        std::printf("relay throughput, %.0f MiB each way, COM2 on ser2net (the loopback, a third "
                    "cable to devC), Quillon and socat through the same ser2net, median of %d "
                    "rounds:\n",
                    double(options.floodBytes) / MiB, RemoteFloodRounds);
        // Each Quillon row is set beside socat's through the same ser2net settings.
        const auto socatFor = [&](const QString& who) -> const RemoteFlood& {
            const QString settings = who.section(QStringLiteral(", "), 2);
            for (const RemoteFlood& flood : remote)
                if (flood.who.startsWith(QStringLiteral("socat")) && flood.who.endsWith(settings))
                    return flood;
            throw BenchFailure(QStringLiteral("no socat flood for %1").arg(who));
        };
        std::printf("  %-44s %-12s %-34s %s\n", "", "", "both ways at once", "this way alone");
        const auto ofSocat = [](const Direction& way, const Direction& reference) {
            return way.bytesPerSecond() / std::max(1.0, reference.bytesPerSecond());
        };
        for (const RemoteFlood& flood : remote) {
            const RemoteFlood& socat = socatFor(flood.who);
            for (const bool first : {true, false}) {
                const Direction& way = first ? flood.result.first : flood.result.second;
                const Direction& alone = first ? flood.alone.first : flood.alone.second;
                const Direction& reference = first ? socat.result.first : socat.result.second;
                const Direction& referenceAlone = first ? socat.alone.first : socat.alone.second;
                std::printf("  %-44s %-12s %7.0f KB/s, %lld lost (%.2f of socat's)   %7.0f KB/s, "
                            "%lld lost (%.2f of socat's)\n",
                            qPrintable(flood.who), qPrintable(way.name), way.bytesPerSecond() / KB,
                            qlonglong(way.lost() + way.extra() + way.wrong),
                            ofSocat(way, reference), alone.bytesPerSecond() / KB,
                            qlonglong(alone.lost() + alone.extra() + alone.wrong),
                            ofSocat(alone, referenceAlone));
            }
            const double sum =
                flood.result.first.bytesPerSecond() + flood.result.second.bytesPerSecond();
            const double socatSum =
                socat.result.first.bytesPerSecond() + socat.result.second.bytesPerSecond();
            for (const ServerAlone& server : serverAlone)
                if (flood.who.section(QStringLiteral(", "), 1) ==
                    server.scheme + QStringLiteral(", ") + server.settings)
                    std::printf("  %-44s %-12s %7.0f KB/s from a client that only reads; %s "
                                "alone %.2f of it\n",
                                qPrintable(flood.who), "ser2net", server.bytesPerSecond / KB,
                                qPrintable(flood.alone.second.name),
                                flood.alone.second.bytesPerSecond() /
                                    std::max(1.0, server.bytesPerSecond));
            std::printf("  %-44s %-12s %7.0f KB/s          (%.2f of socat's)\n",
                        qPrintable(flood.who), "both summed", sum / KB,
                        sum / std::max(1.0, socatSum));
            if (flood.who.startsWith(QStringLiteral("Quillon")) && remoteBroken.isEmpty())
                remoteBroken = corruption(qPrintable(flood.who), flood.result);
            if (flood.who.startsWith(QStringLiteral("Quillon")) && remoteBroken.isEmpty())
                remoteBroken = corruption(qPrintable(flood.who), flood.alone);
        }
    } else {
        std::printf("relay throughput through ser2net: skipped, %s\n", qPrintable(remoteSkipped));
    }

    const HeldPass held = xoffHeldPass(tool, work, options.heldBytes);
    const bool heldMet = held.residentGrowth <= HeldGrowthGoal && held.intact();
    missed |= !heldMet;
    std::printf("pass-through port held by XOFF, %.0f MiB sent into the main port (XON/XOFF on "
                "the main line): resident memory grew by %.1f MiB while held (goal <= %.0f MiB); "
                "%.1f MiB left the sender and %.1f MiB were received in %.1f s held; after XON "
                "%lld of %lld bytes arrived, %lld changed %s\n",
                double(held.size) / MiB, double(held.residentGrowth) / MiB,
                double(HeldGrowthGoal) / MiB, double(held.sentWhileHeld) / MiB,
                double(held.loggedWhileHeld) / MiB, held.heldSeconds, qlonglong(held.arrived),
                qlonglong(held.size), qlonglong(held.wrong), verdict(heldMet));

    if (!boxes.isEmpty())
        throw BenchFailure(
            QStringLiteral("message boxes came up: %1").arg(boxes.join(QStringLiteral("; "))));
    if (!quillonBroken.isEmpty())
        throw BenchFailure(quillonBroken);
    if (!remoteBroken.isEmpty())
        throw BenchFailure(remoteBroken);
    std::printf("load average at the end %s; %s\n", qPrintable(loadAverage()),
                missed ? "some goals MISSED" : "all goals met");
    return 0;
}

// Closes the ports and destroys the windows while the application still exists.
void closeWindows() {
    if (modGlobalVars::MSComm1)
        modCommPortCalls::ClosePorts();
    modMonitorCalls::StopCapture();
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    Forms::unload<frmOptions>();
    delete Forms::existing<frmMain>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char* argv[]) {
    Platform::choose();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption mib(QStringLiteral("mib"),
                                 QStringLiteral("MiB written into each far end in the flood."),
                                 QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption bytes(QStringLiteral("latency-bytes"),
                                   QStringLiteral("Single bytes sent in the latency run."),
                                   QStringLiteral("n"), QStringLiteral("300"));
    const QCommandLineOption held(QStringLiteral("held-mib"),
                                  QStringLiteral("MiB sent while the pass-through port is held."),
                                  QStringLiteral("n"), QStringLiteral("64"));
    const QCommandLineOption blocks(QStringLiteral("blocks"),
                                    QStringLiteral("1 KB blocks of the stop-and-wait transfer."),
                                    QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("Show the Line Monitor and capture it into this pcapng file meanwhile."),
        QStringLiteral("file"));
    parser.addOptions({mib, bytes, held, blocks, capture});
    parser.process(app);
    Options options;
    options.floodBytes = std::max(KiB, qsizetype(parser.value(mib).toDouble() * MiB));
    options.latencyBytes = std::max(2, parser.value(bytes).toInt());
    options.heldBytes = std::max(KiB, qsizetype(parser.value(held).toDouble() * MiB));
    options.blocks = std::max(1, parser.value(blocks).toInt());
    options.capture = parser.value(capture);

    // A box would block the relay's thread; the bench reports it instead.
    QStringList boxes;
    MessageBox::setHandler(
        [&boxes](const QString& text, const QString& title, const QString& informative) {
            boxes << QStringLiteral("%1: %2 %3").arg(title, text, informative);
            std::fprintf(stderr, "message box: %s\n", qPrintable(boxes.last()));
        });

    int status = 0;
    try {
        status = run(options, boxes);
    } catch (const BenchFailure& failure) {
        std::printf("bench failed: %s\n", failure.what());
        status = 1;
    }
    closeWindows();
    return status;
}
