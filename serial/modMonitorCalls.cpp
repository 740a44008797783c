#include "serial/modMonitorCalls.h"

#include "serial/modGlobalVars.h"

#include <QDebug>
#include <QDir>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace modMonitorCalls {

namespace {

// What the relay wrote out of a port, held while the port it was read from keeps receiving, so
// that a frame read in several ticks stays one record on each side.
struct PendingRelay {
    int to = 0;
    QByteArray bytes;
    std::vector<ReadStamp> reads;
};

struct State {
    std::set<const MSComm*> open;
    std::map<const MSComm*, PendingRelay> relays;
    std::unique_ptr<Capture> user;
    QString commandLinePath;
    std::unique_ptr<Capture> commandLine;
};

State& state() {
    static State s;
    return s;
}

// The poll takes one port and then the other, so a read of the second can be older than the
// last of the first; the stream stays in time order by giving it the later stamp.
Stamp later(Stamp stamp) {
    static Stamp last;
    if (stamp.monoUs < last.monoUs)
        stamp = last;
    last = stamp;
    return stamp;
}

// The pieces of a chunk as its I/O thread read them, or the chunk whole, stamped now, where the
// reads do not add up to it.
std::vector<ReadStamp> readsOf(const MSComm& from, const QByteArray& chunk) {
    std::vector<ReadStamp> reads = from.ReadStamps();
    qsizetype total = 0;
    for (const ReadStamp& read : reads)
        total += read.size;
    if (total != chunk.size())
        reads = {ReadStamp{chunk.size(), Stamp::now()}};
    return reads;
}

void appendReads(int port, MonitorLog::Kind kind, MonitorLog::Origin origin,
                 const std::vector<ReadStamp>& reads, const QByteArray& chunk) {
    qsizetype offset = 0;
    for (const ReadStamp& read : reads) {
        LineMonitor().append(port, kind, origin, QByteArrayView(chunk).sliced(offset, read.size),
                             later(read.stamp));
        offset += read.size;
    }
}

// A record longer than this is not held back for its frame.
constexpr qsizetype heldRelayBytes = 64 * 1024;

// Appends the relays held back, but for the one read from except.
void flushRelays(const MSComm* except = nullptr) {
    auto& relays = state().relays;
    for (auto it = relays.begin(); it != relays.end();) {
        if (it->first == except) {
            ++it;
            continue;
        }
        appendReads(it->second.to, MonitorLog::Kind::Sent, MonitorLog::Origin::Relay,
                    it->second.reads, it->second.bytes);
        it = relays.erase(it);
    }
}

// The port's record ended by the idle gap: what was relayed from it goes in now.
void endIfIdle(const MSComm& port) {
    auto& relays = state().relays;
    const auto it = relays.find(&port);
    if (it != relays.end() && Stamp::now().monoUs - it->second.reads.back().stamp.monoUs >
                                  LineMonitor().gapUs(port.CommPort())) {
        appendReads(it->second.to, MonitorLog::Kind::Sent, MonitorLog::Origin::Relay,
                    it->second.reads, it->second.bytes);
        relays.erase(it);
    }
    LineMonitor().sealIfIdle(Stamp::now());
}

// What the relay wrote to a port, as it was read from the other: held while that port keeps
// receiving.
void holdRelay(const MSComm& to, const MSComm& from, QByteArrayView bytes, ReadStamp read) {
    PendingRelay& held = state().relays[&from];
    held.to = to.CommPort();
    held.bytes += bytes;
    held.reads.push_back(read);
    if (held.bytes.size() >= heldRelayBytes)
        flushRelays(nullptr);
}

void lineChange(const MSComm& port, const LineNews& news) {
    flushRelays();
    if (news.lines)
        LineMonitor().addEvent(port.CommPort(), MonitorLog::Kind::ModemLines,
                               describeModemLines(*news.lines), later(news.stamp));
    if (news.event)
        LineMonitor().addEvent(port.CommPort(),
                               news.event->kind == LineEventKind::Break
                                   ? MonitorLog::Kind::Break
                                   : MonitorLog::Kind::LineError,
                               describeLineEvent(*news.event), later(news.stamp));
}

// Events and sends are stamped as the core handles them: a send's first bytes leave for the
// driver within the call.
Stamp stampOf(const MSComm&, const QByteArray&) {
    return later(Stamp::now());
}

void report(const QString& text, const QString& detail) {
    if (modGlobalVars::Ui)
        modGlobalVars::Ui->messageBox(text, QStringLiteral("Capture Error"), detail);
}

std::unique_ptr<Capture> begin(const QString& path) {
    const std::optional<Capture::Format> format = Capture::formatFor(path);
    if (!format) {
        report(QStringLiteral("The capture could not be started: %1 does not end in .pcapng, "
                              ".txt or .bin.")
                   .arg(QDir::toNativeSeparators(path)),
               {});
        return nullptr;
    }
    auto capture =
        std::make_unique<Capture>(LineMonitor(), *format, path, [] { return ShownStampForm; });
    if (const QString reason = capture->start(); !reason.isEmpty()) {
        report(QStringLiteral("The capture could not be started: %1: %2.")
                   .arg(QDir::toNativeSeparators(path), reason),
               {});
        return nullptr;
    }
    QObject::connect(capture.get(), &Capture::failed, [](const QString& file, const QString& why) {
        report(QStringLiteral("The capture was stopped: %1 could not be written: %2.")
                   .arg(QDir::toNativeSeparators(file), why),
               QStringLiteral("The file ends at the last whole record. The monitor and the relay "
                              "go on."));
    });
    return capture;
}

// Returns the message for a capture that could not be completed, empty when it was.
QString finish(std::unique_ptr<Capture>& capture) {
    if (!capture || !capture->isRunning())
        return {};
    const QString file = capture->path();
    if (const QString reason = capture->finish(); !reason.isEmpty())
        return QStringLiteral("The capture %1 could not be completed: %2.")
            .arg(QDir::toNativeSeparators(file), reason);
    return {};
}

} // namespace

MonitorLog& LineMonitor() {
    static MonitorLog log;
    return log;
}

std::vector<std::vector<SharedBytes>> Took(const std::vector<Intake>& intakes) {
    // Everything the tick took, each read, line change and write of a port's own with its
    // stamp; a tick may hold several frames of each port, and they go in as they came.
    struct Item {
        Stamp stamp;
        std::size_t intake;
        // A read's place in the chunk, or the line change or write it is.
        qsizetype offset = 0;
        qsizetype size = 0;
        const LineNews* news = nullptr;
        const OwnWrite* write = nullptr;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < intakes.size(); ++i) {
        const Intake& intake = intakes[i];
        if (intake.chunk.isEmpty()) {
            endIfIdle(*intake.port);
        } else {
            qsizetype offset = 0;
            for (const ReadStamp& read : readsOf(*intake.port, intake.chunk)) {
                items.push_back({read.stamp, i, offset, read.size});
                offset += read.size;
            }
        }
        for (const LineNews& news : intake.lineNews)
            items.push_back({news.stamp, i, 0, 0, &news});
        for (const OwnWrite& write : intake.ownWrites)
            items.push_back({write.stamp, i, 0, 0, nullptr, &write});
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& x, const Item& y) { return x.stamp.monoUs < y.stamp.monoUs; });
    std::vector<std::vector<SharedBytes>> kept(intakes.size());
    for (const Item& item : items) {
        const Intake& intake = intakes[item.intake];
        if (item.news) {
            lineChange(*intake.port, *item.news);
        } else if (item.write) {
            flushRelays();
            LineMonitor().append(intake.port->CommPort(), MonitorLog::Kind::Sent,
                                 item.write->answer ? MonitorLog::Origin::Answer
                                                    : MonitorLog::Origin::Send,
                                 item.write->bytes, later(item.stamp));
        } else {
            const QByteArrayView bytes =
                QByteArrayView(intake.chunk).sliced(item.offset, item.size);
            flushRelays(intake.port);
            LineMonitor().append(intake.port->CommPort(), MonitorLog::Kind::Received,
                                 MonitorLog::Origin::None, bytes, later(item.stamp));
            for (SharedBytes& run : LineMonitor().lastBytes(item.size))
                kept[item.intake].push_back(std::move(run));
            if (intake.relayedTo)
                holdRelay(*intake.relayedTo, *intake.port, bytes, {item.size, item.stamp});
        }
    }
    return kept;
}

void Sent(const MSComm& port, const QByteArray& bytes) {
    flushRelays();
    LineMonitor().append(port.CommPort(), MonitorLog::Kind::Sent, MonitorLog::Origin::Send, bytes,
                         stampOf(port, bytes));
}

void Opened(const MSComm& port) {
    if (!port.PortOpen() || !state().open.insert(&port).second)
        return;
    // The command line's capture begins with this open.
    State& s = state();
    if (!s.commandLinePath.isEmpty() && !s.commandLine) {
        s.commandLine = begin(s.commandLinePath);
        // One run, one capture: a failed start is not tried again at the next open.
        s.commandLinePath.clear();
    }
    flushRelays();
    MonitorLog& log = LineMonitor();
    const int number = port.CommPort();
    log.setLineSettings(number, port.Settings());
    log.setPortDevice(number, port.devicePath());
    log.addEvent(number, MonitorLog::Kind::Opened,
                 QStringLiteral("opened %1 at %2").arg(port.devicePath(), port.Settings()),
                 stampOf(port, {}));
}

void Closed(const MSComm& port) {
    State& s = state();
    if (port.PortOpen() || s.open.erase(&port) == 0)
        return;
    flushRelays();
    LineMonitor().addEvent(port.CommPort(), MonitorLog::Kind::Closed, QStringLiteral("closed"),
                           stampOf(port, {}));
    if (!s.open.empty())
        return;
    if (const QString failure = finish(s.commandLine); !failure.isEmpty())
        report(failure, {});
}

void DeviceGone(const MSComm& port, const CommError& error) {
    flushRelays();
    LineMonitor().addEvent(port.CommPort(), MonitorLog::Kind::DeviceGone, error.reason(),
                           stampOf(port, {}));
}

void LineAction(const MSComm& port, const QString& text) {
    flushRelays();
    LineMonitor().addEvent(port.CommPort(), MonitorLog::Kind::Break, text, stampOf(port, {}));
}

Capture* UserCapture() {
    return state().user.get();
}

bool StartCapture(const QString& path) {
    StopCapture();
    state().user = begin(path);
    return state().user != nullptr;
}

void StopCapture() {
    flushRelays();
    if (const QString failure = finish(state().user); !failure.isEmpty())
        report(failure, {});
}

QString SetCommandLineCapture(const QString& path) {
    if (!Capture::formatFor(path))
        return QStringLiteral("'%1' does not end in .pcapng, .txt or .bin").arg(path);
    State& s = state();
    s.commandLinePath = QDir::current().absoluteFilePath(path);
    s.commandLine.reset();
    return {};
}

Capture* CommandLineCapture() {
    return state().commandLine.get();
}

void EndCaptures() {
    flushRelays();
    // The program is ending: a box would hold an unattended run open, so the reason goes to
    // the standard error.
    for (std::unique_ptr<Capture>* capture : {&state().user, &state().commandLine})
        if (const QString failure = finish(*capture); !failure.isEmpty())
            qWarning().noquote() << failure;
}

void Reset() {
    state().relays.clear();
    state().user.reset();
    state().commandLine.reset();
    state().commandLinePath.clear();
    state().open.clear();
    LineMonitor().clear();
    LineMonitor().setGap({});
    LineMonitor().setEndByte(std::nullopt);
    ShownStampForm = MonitorText::StampForm::LocalTime;
}

} // namespace modMonitorCalls
