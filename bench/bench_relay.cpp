// The relay under load and at rest: two-way throughput against socat on the same cables,
// one-byte latency, the cost of a tick as the logs grow, and the CPU that the idle timers
// take. Run by tools/bench.sh under Xvfb, with QUILLON_NULLMODEM naming the cable tool.

#include "windows/frmHexRx.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modTimerCalls.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;
constexpr double KB = 1000;
constexpr double MB = 1000 * KB;

constexpr double ThroughputGoal = 300 * KB;
constexpr double IdleCpuGoal = 2.0;
constexpr double TickGrowthGoal = 2.0;
constexpr double LatencySlackMs = 5.0;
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

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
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

private:
    QString m_what;
    QProcess m_process;
};

// A virtual null-modem cable between two paths.
class Cable {
public:
    Cable(const QString& tool, const QString& end0, const QString& end1)
        : m_process(QStringLiteral("python3"), {tool, end0, end1}, QStringLiteral("ready"),
                    QStringLiteral("The cable %1 <-> %2").arg(end0, end1)) {}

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

// Writes size random bytes into each far end at once, at full speed, and reads each at the
// other end, checking every byte.
std::pair<Direction, Direction> flood(const FarEnd& a, const FarEnd& b, qsizetype size) {
    struct Stream {
        const FarEnd* from;
        const FarEnd* to;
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
    streams[0].sent = randomBytes(size, 1);
    streams[1].sent = randomBytes(size, 2);

    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    clock.start();
    for (Stream& s : streams) {
        s.received.resize(size + 64 * KiB);
        threads.emplace_back(
            [&s, &stop] { s.from->writeAll(s.sent.constData(), s.sent.size(), stop); });
        threads.emplace_back([&s, &stop, &clock, start, size] {
            while (!stop) {
                const qsizetype at = std::min<qsizetype>(s.count, size);
                const qsizetype n =
                    s.to->readSome(s.received.data() + at, qsizetype(s.received.size()) - at, 100);
                if (n == 0)
                    continue;
                if (s.count < size && s.count + n >= size)
                    s.seconds = msBetween(start, Clock::now()) / 1000.0;
                s.count += n;
                s.lastProgressMs = clock.elapsed();
            }
        });
    }

    const auto finished = [&] { return streams[0].count >= size && streams[1].count >= size; };
    const auto stalled = [&] {
        const qint64 now = clock.elapsed();
        return std::any_of(std::begin(streams), std::end(streams), [&](const Stream& s) {
            return s.count < size && now - s.lastProgressMs > StallMs;
        });
    };
    runUntil([&] { return finished() || stalled(); }, INT_MAX);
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
        d.sent = size;
        d.received = s.count;
        d.seconds = s.seconds;
        const qsizetype compared = std::min(d.sent, d.received);
        for (qsizetype j = 0; j < compared; ++j)
            d.wrong += s.received[j] != s.sent[j];
    }
    return result;
}

// One byte at a time, alternately each way, on an otherwise idle line; milliseconds from
// the write at one far end to the read at the other.
// Forwards to the windows and notes when each receive flash ran, so that a byte's latency
// can be set against the flash of its own tick.
class FlashClock : public Frontend {
public:
    explicit FlashClock(Frontend& windows) : m_windows(windows) {}

    struct Span {
        Clock::time_point from;
        Clock::time_point to;
    };
    // The receive flashes that ran wholly between two moments.
    [[nodiscard]] double flashMsWithin(Clock::time_point from, Clock::time_point to) const {
        double ms = 0;
        for (const Span& span : m_rxFlashes)
            if (span.from >= from && span.to <= to)
                ms += msBetween(span.from, span.to);
        return ms;
    }

    void setStatusText(const QString& text) override { m_windows.setStatusText(text); }
    void setStatusToolTip(const QString& text) override { m_windows.setStatusToolTip(text); }
    void setLedVisible(Led led, bool visible) override { m_windows.setLedVisible(led, visible); }
    void setLedColor(Led led, quint32 colour) override {
        m_colour[static_cast<int>(led)] = colour;
        m_windows.setLedColor(led, colour);
    }
    void refreshLed(Led led) override {
        const int i = static_cast<int>(led);
        const bool receive = led == Led::MainRx || led == Led::PassRx;
        if (receive && !m_flashing[i]) {
            m_flashing[i] = true;
            m_flashStart[i] = Clock::now();
        }
        m_windows.refreshLed(led);
        if (receive && m_colour[i] == RxDim) {
            m_flashing[i] = false;
            m_rxFlashes.push_back({m_flashStart[i], Clock::now()});
        }
    }
    void setStringToSendText(const QByteArray& rendering) override {
        m_windows.setStringToSendText(rendering);
    }
    void setByteCountCaption(const QString& caption) override {
        m_windows.setByteCountCaption(caption);
    }
    [[nodiscard]] QString asciiEntryText() const override { return m_windows.asciiEntryText(); }
    [[nodiscard]] QString charCodeEntryText() const override {
        return m_windows.charCodeEntryText();
    }
    void setViewPassthruEnabled(bool enabled) override {
        m_windows.setViewPassthruEnabled(enabled);
    }
    [[nodiscard]] DialogSelection optionsSelection() override {
        return m_windows.optionsSelection();
    }
    void setOptionsSelection(const DialogSelection& selection) override {
        m_windows.setOptionsSelection(selection);
    }
    void messageBox(const QString& text, const QString& title,
                    const QString& informative = {}) override {
        m_windows.messageBox(text, title, informative);
    }
    void hideForm(Form form) override { m_windows.hideForm(form); }
    void endProgram() override { m_windows.endProgram(); }
    [[nodiscard]] QPointF formPosition(Form form) override { return m_windows.formPosition(form); }
    void dockForm(Form form) override { m_windows.dockForm(form); }

private:
    static constexpr quint32 RxDim = 0x00008080;

    Frontend& m_windows;
    std::array<quint32, 4> m_colour{};
    std::array<bool, 4> m_flashing{};
    std::array<Clock::time_point, 4> m_flashStart{};
    std::vector<Span> m_rxFlashes;
};

struct Trip {
    Clock::time_point sent;
    Clock::time_point arrived;
    [[nodiscard]] double ms() const { return msBetween(sent, arrived); }
};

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
            samples.push_back({sent, arrived});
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

std::vector<double> flashTimes(int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        modCommPortCalls::FlashMainPortTxLed();
        times.push_back(msBetween(start, Clock::now()));
    }
    return times;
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

struct Options {
    qsizetype floodBytes = 8 * MiB;
    int latencyBytes = 300;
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
                "cables), COM1 main at 9600,N,8,1 replicating to COM2, display %s\n",
                qPrintable(qEnvironmentVariable("DISPLAY")));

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
    runFor(1000);

    const double idleOpen = cpuPercentOver(5000);
    missed |= idleOpen > IdleCpuGoal;
    std::printf("idle CPU, ports open, no traffic: %.2f %% of one core (goal <= %.0f %%) %s\n",
                idleOpen, IdleCpuGoal, verdict(idleOpen <= IdleCpuGoal));

    const double tickMs = timerPeriodMs(2000);
    std::printf("tick: a 1 ms timer fires every %.2f ms here\n", tickMs);
    const std::vector<double> flashes = flashTimes(20);
    const double flashMs = percentile(flashes, 50);
    std::printf("flash (FlashMainPortTxLed, 251 bright repaints): median %.1f ms, p90 %.1f ms, "
                "max %.1f ms over %zu\n",
                flashMs, percentile(flashes, 90), *std::max_element(flashes.begin(), flashes.end()),
                flashes.size());

    // Two flashes follow each relayed byte; the next byte waits until they are over.
    const double gapMs = 2 * flashMs + 10;
    a.drain();
    b.drain();
    FlashClock flashClock(*modGlobalVars::Ui);
    Frontend* windows = std::exchange(modGlobalVars::Ui, &flashClock);
    const std::vector<Trip> trips = latencies(a, b, options.latencyBytes, gapMs);
    modGlobalVars::Ui = windows;
    std::vector<double> quillonLatency;
    std::vector<double> beyondOwnFlash;
    for (const Trip& trip : trips) {
        quillonLatency.push_back(trip.ms());
        beyondOwnFlash.push_back(trip.ms() - flashClock.flashMsWithin(trip.sent, trip.arrived));
    }
    const double latencyGoal = tickMs + flashMs + LatencySlackMs;
    const double p99 = percentile(quillonLatency, 99);
    missed |= p99 > latencyGoal;
    std::printf("one-byte relay latency, idle line, %d bytes alternately each way: p50 %.1f ms, "
                "p99 %.1f ms, max %.1f ms (goal p99 <= tick %.1f + flash %.1f + %.0f = %.1f ms) "
                "%s\n",
                options.latencyBytes, percentile(quillonLatency, 50), p99,
                *std::max_element(quillonLatency.begin(), quillonLatency.end()), tickMs, flashMs,
                LatencySlackMs, latencyGoal, verdict(p99 <= latencyGoal));
    // A flash lasts as long as its repaints take, which varies with the load on the display;
    // set against the receive flash of its own tick, the goal reads tick + 5 ms.
    const double beyondP99 = percentile(beyondOwnFlash, 99);
    std::printf("  the same beyond the receive flash of its own tick: p50 %.1f ms, p99 %.1f ms "
                "(goal p99 <= tick %.1f + %.0f = %.1f ms) %s\n",
                percentile(beyondOwnFlash, 50), beyondP99, tickMs, LatencySlackMs,
                tickMs + LatencySlackMs, verdict(beyondP99 <= tickMs + LatencySlackMs));

    runFor(2 * int(flashMs) + 50);
    const auto quillon = flood(a, b, options.floodBytes);
    const qsizetype quillonLost = quillon.first.lost() + quillon.second.lost();
    const double slowest =
        std::min(quillon.first.bytesPerSecond(), quillon.second.bytesPerSecond());
    const bool throughputMet =
        slowest >= ThroughputGoal && quillon.first.intact() && quillon.second.intact();
    missed |= !throughputMet;
    std::printf("relay throughput, %.1f MiB each way at once: %s %.0f KB/s, %s %.0f KB/s, bytes "
                "lost %lld (goal >= %.0f KB/s each way with 0 lost) %s\n",
                double(options.floodBytes) / MiB, qPrintable(quillon.first.name),
                quillon.first.bytesPerSecond() / KB, qPrintable(quillon.second.name),
                quillon.second.bytesPerSecond() / KB, qlonglong(quillonLost), ThroughputGoal / KB,
                verdict(throughputMet));
    printFlood("Quillon", quillon);
    const QString quillonBroken = corruption("Quillon", quillon);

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
    a.drain();
    b.drain();
    {
        const ChildProcess socat(
            QStringLiteral("socat"),
            {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("-b65536"),
             com1 + QStringLiteral(",raw,echo=0"), com2 + QStringLiteral(",raw,echo=0")},
            QStringLiteral("starting data transfer loop"), QStringLiteral("socat"));
        std::vector<double> socatLatency;
        for (const Trip& trip : latencies(a, b, options.latencyBytes, gapMs))
            socatLatency.push_back(trip.ms());
        std::printf("socat reference, one-byte latency: p50 %.1f ms, p99 %.1f ms\n",
                    percentile(socatLatency, 50), percentile(socatLatency, 99));
        const auto socatFlood = flood(a, b, options.floodBytes);
        std::printf("socat reference, %.1f MiB each way at once: %s %.0f KB/s, %s %.0f KB/s\n",
                    double(options.floodBytes) / MiB, qPrintable(socatFlood.first.name),
                    socatFlood.first.bytesPerSecond() / KB, qPrintable(socatFlood.second.name),
                    socatFlood.second.bytesPerSecond() / KB);
        printFlood("socat", socatFlood);
        std::printf(
            "ratio to socat: %s %.2f, %s %.2f\n", qPrintable(quillon.first.name),
            quillon.first.bytesPerSecond() / std::max(1.0, socatFlood.first.bytesPerSecond()),
            qPrintable(quillon.second.name),
            quillon.second.bytesPerSecond() / std::max(1.0, socatFlood.second.bytesPerSecond()));
        if (const QString broken = corruption("socat", socatFlood); !broken.isEmpty())
            std::printf("note: the reference itself did not carry every byte: %s\n",
                        qPrintable(broken));
    }

    if (!boxes.isEmpty())
        throw BenchFailure(
            QStringLiteral("message boxes came up: %1").arg(boxes.join(QStringLiteral("; "))));
    if (!quillonBroken.isEmpty())
        throw BenchFailure(quillonBroken);
    std::printf("%s\n", missed ? "some goals MISSED" : "all goals met");
    return 0;
}

// Closes the ports and destroys the windows while the application still exists.
void closeWindows() {
    if (modGlobalVars::MSComm1)
        modCommPortCalls::ClosePorts();
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    Forms::unload<frmOptions>();
    delete Forms::existing<frmMain>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char* argv[]) {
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
    parser.addOptions({mib, bytes});
    parser.process(app);
    Options options;
    options.floodBytes = std::max(KiB, qsizetype(parser.value(mib).toDouble() * MiB));
    options.latencyBytes = std::max(1, parser.value(bytes).toInt());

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
