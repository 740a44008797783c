/*
 * Turns calls on a serial port into work for a LinkHost that lives in a thread of its own while
 * the port is open. Opening starts the thread, makes the link there, checks a process-wide
 * registry for another holder of the device, and only then opens the line. Calls that need the
 * link's answer run in the I/O thread while the caller waits; a refusal comes back as text and is
 * thrown here as CommError. Settings, relay target and rules are kept on this side, so they
 * outlast each open.
 */
#include "serial/MSComm.h"

#include "serial/LinkHost.h"
#include "serial/Links.h"
#include "serial/PortDevices.h"
#include "serial/RealtimeIo.h"
#include "serial/SerialLink.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr int firstPort = 1;
constexpr int lastPort = 6;
// The message in setPortOpen spells this wait out as one second, so the two must change together.
constexpr int closeWaitMs = 1000;
// The control publishes the host's bounds as its own constants; the build stops if they drift
// apart.
static_assert(MSComm::queueBound == LinkHost::bound);
static_assert(MSComm::intakeBound == LinkHost::intakeBound);

QString invalidSettings(const QString& text, const QString& why) {
    return QStringLiteral("\"%1\" is not a valid Settings text: %2. Settings reads "
                          "\"baud,parity,data,stop\", for example \"9600,N,8,1\".")
        .arg(text, why);
}

// Parses "baud,parity,data,stop" strictly; throws CommError on anything else.
LineSettings parseSettings(const QString& text) {
    // Empty fields are kept and blanks are not trimmed: "9600,N,8" fails here with three fields,
    // "9600,N,8," fails at the stop bits, and "9600, N,8,1" at the parity, which is then two
    // characters long.
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        throw CommError(invalidSettings(text, QStringLiteral("it must have four fields")));

    LineSettings settings;
    const QString& baud = fields.at(0);
    // Checked before toInt, which would also accept a sign or surrounding blanks. A number of
    // digits too large for an int passes here and is caught by fits.
    const bool digitsOnly = !baud.isEmpty() && std::all_of(baud.begin(), baud.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    bool fits = false;
    settings.baud = digitsOnly ? baud.toInt(&fits) : 0;
    if (!digitsOnly || !fits || settings.baud <= 0)
        throw CommError(
            invalidSettings(text, QStringLiteral("the baud rate must be a positive whole number")));

    const QString& parity = fields.at(1);
    // The size is tested first, so that at(0) never meets an empty field. Case counts: "n" is
    // refused.
    if (parity.size() != 1 || !QStringLiteral("NOEMS").contains(parity.at(0)))
        throw CommError(
            invalidSettings(text, QStringLiteral("the parity must be N, O, E, M or S")));
    settings.parity = parity.at(0).toLatin1();

    const QString& data = fields.at(2);
    if (data.size() != 1 || data.at(0) < u'5' || data.at(0) > u'8')
        throw CommError(invalidSettings(text, QStringLiteral("the data bits must be 5 to 8")));
    settings.dataBits = data.at(0).digitValue();

    const QString& stop = fields.at(3);
    if (stop == u"1")
        settings.stopBits = StopBits::One;
    else if (stop == u"1.5")
        settings.stopBits = StopBits::OneAndHalf;
    else if (stop == u"2")
        settings.stopBits = StopBits::Two;
    else
        throw CommError(invalidSettings(text, QStringLiteral("the stop bits must be 1, 1.5 or 2")));
    return settings;
}

// The links open in this process, so that the main and the pass-through port never hold one
// device twice (also when two paths, such as a symlink, lead to it).
struct OpenDevice {
    QString identity;
    int port;
};
std::mutex registryMutex;
// Guarded by registryMutex. The key is the Private that holds the device, so a closing port erases
// its own entry without looking up the identity.
std::map<const void*, OpenDevice> openDevices;

} // namespace

struct MSComm::Private {
    int port = 1;
    // The last accepted text, handed back as it was given; setSettings replaces it together with
    // line.
    QString settingsText = QStringLiteral("9600,N,8,1");
    LineSettings line;
    int handshaking = 0;

    bool open = false;
    QString path;
    std::unique_ptr<QThread> thread;
    // Null unless the port is open or being opened. It is a plain pointer because stopThread has
    // to delete it in the I/O thread.
    LinkHost* host = nullptr;
    LinkOptions options;
    LinesAtOpen linesAtOpen;
    LineCounts counts;
    // Whether RI was on in the last news taken, so that a ring is counted once.
    bool ringing = false;
    bool breakout = false;
    // The way into this port for the port that relays to it.
    std::shared_ptr<RelayInlet> inlet = std::make_shared<RelayInlet>();
    std::shared_ptr<RelayInlet> relayTarget;
    std::shared_ptr<AnswerRules> rules;
    RuleSide side = RuleSide::Main;
    // Why the last close could not send everything when the device was gone; empty when the
    // time bound ran out.
    QString closeCause;
    bool unsentMayBeMore = false;

    [[nodiscard]] QString portName() const { return QStringLiteral("COM %1").arg(port); }

    void requireOpen() const {
        if (!open)
            throw CommError(QStringLiteral("%1 is not open.").arg(portName()));
    }
    // Callers run requireOpen first, since host is null on a closed port.
    void throwOnFault() const {
        if (host->faulted())
            throw CommError(host->fault());
    }

    // Runs function in the I/O thread and waits for it.
    template <typename Function> auto inIo(Function&& function) {
        // The function must return a value that can be default-constructed; calls that return
        // nothing use invokeMethod directly. Calling this from the I/O thread itself would
        // deadlock, as it would wait for its own event loop.
        std::invoke_result_t<Function> result{};
        QMetaObject::invokeMethod(
            host, [&] { result = function(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    // An open port takes new settings at once; when the link refuses them, the port goes back
    // to what it had and the refusal is thrown.
    void applyToOpenPort(const LineSettings& next, int nextHandshaking) {
        // With the port closed or its link failed there is nothing to try the values on; the
        // setters then just store them for the next open.
        if (!open || host->faulted())
            return;
        // The setters store the new values only after this returns, so line and handshaking still
        // hold the old ones for the way back.
        const QString refused = inIo([&] { return host->apply(next, nextHandshaking); });
        if (refused.isEmpty())
            return;
        (void)inIo([&] { return host->apply(line, handshaking); });
        throw CommError(refused);
    }

    void openPort() {
        const std::optional<QString> mapped = PortDevices::devicePath(port);
        if (!mapped)
            throw CommError(PortDevices::unusableReason(port));
        path = *mapped;
        const LinkName name{port, path};
        startThread(name);
        // makeLink has to run in the I/O thread, where the link will live. Its exception is caught
        // there and carried back as text, because it must not pass through Qt's event loop.
        const QString unusable = inIo([&]() -> QString {
            try {
                host->attach(makeLink(name, host->events(), options));
            } catch (const CommError& error) {
                return error.reason();
            }
            return {};
        });
        if (!unusable.isEmpty()) {
            stopThread();
            throw CommError(unusable);
        }

        // Held to the end of the function, across the blocking open: two controls that open one
        // device at the same moment cannot both find it free, as the second waits until the first
        // has registered or failed.
        std::lock_guard registryLock(registryMutex);
        const QString identity = host->identity();
        for (const auto& [owner, other] : openDevices) {
            if (other.identity != identity)
                continue;
            // The new link has not been opened at this point, so ending the thread is all there is
            // to undo.
            stopThread();
            throw CommError(QStringLiteral("%1 is in use: it is the same device as COM %2, which "
                                           "is already open.")
                                .arg(name.where())
                                .arg(other.port));
        }
        const LineSettings lineNow = line;
        const int handshakingNow = handshaking;
        const LinesAtOpen linesNow = linesAtOpen;
        host->setBreakout(breakout);
        const QString failure = inIo([&] { return host->open(lineNow, handshakingNow, linesNow); });
        if (!failure.isEmpty()) {
            stopThread();
            throw CommError(failure);
        }
        openDevices[this] = OpenDevice{identity, port};
        open = true;
        // Comes last, so that the other port's relayed bytes reach the host only once its line is
        // open.
        inlet->attach(host);
    }

    void startThread(const LinkName& name) {
        thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("MSComm COM %1").arg(port));
        // The relay target and the rules are handed over only here, so changing them on an open
        // port takes effect at its next open.
        host = new LinkHost(name, inlet, relayTarget);
        if (rules)
            host->setAnswerRules(rules, side);
        host->moveToThread(thread.get());
        // Without a context object these functions run in the thread that emits the signal. For
        // started and finished that is the I/O thread itself, which is the one the request is
        // meant for.
        QObject::connect(thread.get(), &QThread::started, [] { (void)RealtimeIo::request(); });
        QObject::connect(thread.get(), &QThread::finished, [] { RealtimeIo::release(); });
        thread->start();
    }

    void stopThread() {
        if (!thread)
            return;
        // The host and its timers must be destroyed in the thread they live in, and this has to
        // come before quit, because the blocking call needs a running event loop to answer it.
        QMetaObject::invokeMethod(
            host, [h = host] { delete h; }, Qt::BlockingQueuedConnection);
        host = nullptr;
        thread->quit();
        thread->wait();
        thread.reset();
    }

    // Returns how many queued bytes were never sent, 0 when the port was not open. A second close
    // is harmless.
    qint64 closePort() {
        // Cleared before the early return, so that closing a closed port does not repeat the doubt
        // of the close before.
        unsentMayBeMore = false;
        if (!open)
            return 0;
        // What the other port relays from now on finds this one closed, as it will be.
        inlet->attach(nullptr);
        const LinkHost::Closed closed = inIo([&] { return host->close(closeWaitMs); });
        // The link goes with the host before the registry entry does, so another control finds the
        // device free only once this one has let go of it.
        stopThread();
        {
            std::lock_guard registryLock(registryMutex);
            openDevices.erase(this);
        }
        closeCause = closed.cause;
        unsentMayBeMore = closed.unsentMayBeMore;
        open = false;
        return closed.unsent;
    }
};

MSComm::MSComm() : d(std::make_unique<Private>()) {}

// Closing an open port may wait up to closeWaitMs for the queue to drain. The count of unsent
// bytes is dropped, as a destructor should not throw.
MSComm::~MSComm() {
    (void)d->closePort();
}

void MSComm::setCommPort(int port) {
    if (port < firstPort || port > lastPort)
        throw CommError(
            QStringLiteral("%1 is not a port number; the ports are numbered 1 to 6.").arg(port));
    // Setting the number the port already has is accepted while it is open.
    if (d->open && port != d->port)
        throw CommError(
            QStringLiteral("The port number cannot change while %1 is open.").arg(d->portName()));
    d->port = port;
}

int MSComm::CommPort() const {
    return d->port;
}

void MSComm::setSettings(const QString& settings) {
    // Both this and the next call may throw. Nothing is stored until they have succeeded, so a bad
    // text or a refusal leaves the old settings in force.
    const LineSettings line = parseSettings(settings);
    d->applyToOpenPort(line, d->handshaking);
    d->line = line;
    d->settingsText = settings;
}

QString MSComm::Settings() const {
    return d->settingsText;
}

void MSComm::setHandshaking(int handshaking) {
    if (handshaking < 0 || handshaking > 3)
        throw CommError(QStringLiteral("%1 is not a Handshaking value; it must be 0 (none), 1 "
                                       "(XON/XOFF), 2 (RTS/CTS) or 3 (both).")
                            .arg(handshaking));
    d->applyToOpenPort(d->line, handshaking);
    d->handshaking = handshaking;
}

int MSComm::Handshaking() const {
    return d->handshaking;
}

void MSComm::setPortOpen(bool open) {
    if (open) {
        if (!d->open)
            d->openPort();
        return;
    }
    const QString where = d->open ? LinkName{d->port, d->path}.where() : QString();
    const qint64 unsent = close();
    // The port is closed by the time this throws; the error reports lost bytes, not a failed
    // close. One unsent byte without a cause reads "1 queued byte could not be sent within one
    // second".
    if (unsent > 0)
        throw CommError(QStringLiteral("%1 closed, but %2%3 queued %4 could not be sent%5.")
                            .arg(where)
                            .arg(d->unsentMayBeMore ? QStringLiteral("at least ") : QString())
                            .arg(unsent)
                            .arg(unsent == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"))
                            .arg(d->closeCause.isEmpty() ? QStringLiteral(" within one second")
                                                         : QStringLiteral(": ") + d->closeCause));
}

bool MSComm::PortOpen() const {
    return d->open;
}

QByteArray MSComm::Input() {
    d->requireOpen();
    return d->host->take();
}

std::vector<ReadStamp> MSComm::ReadStamps() const {
    // The stamps live in the host and go with it, so they must be read before the port closes.
    return d->open ? d->host->lastReads() : std::vector<ReadStamp>();
}

void MSComm::setOutput(const QByteArray& bytes) {
    d->requireOpen();
    // An empty write sends nothing, so it cannot fail either.
    if (bytes.isEmpty())
        return;
    d->throwOnFault();
    d->host->output(bytes);
}

qint64 MSComm::close() {
    return d->closePort();
}

void MSComm::stopReading() {
    // Waits for the I/O thread, so that an Input right after this call finds what the link still
    // held.
    if (d->open)
        QMetaObject::invokeMethod(
            d->host, [h = d->host] { h->finishReading(); }, Qt::BlockingQueuedConnection);
}

void MSComm::setRelayTarget(MSComm* target) {
    // Shares the target's inlet rather than the control, so the inlet stays valid while this port
    // relays, even if the target control is destroyed.
    d->relayTarget = target ? target->d->inlet : nullptr;
}

bool MSComm::unsentMayBeMore() const {
    return d->unsentMayBeMore;
}

qint64 MSComm::takeRelayed() {
    return d->open ? d->host->takeRelayed() : 0;
}

void MSComm::setAnswerRules(std::shared_ptr<AnswerRules> rules, RuleSide side) {
    d->rules = std::move(rules);
    d->side = side;
}

std::shared_ptr<SendJob> MSComm::startRepeat(const QByteArray& bytes, int periodMs, qint64 count) {
    d->requireOpen();
    d->throwOnFault();
    auto job = std::make_shared<SendJob>();
    job->total = count;
    // Posted without waiting: the caller gets the job at once, possibly before its first byte is
    // written. The lambda holds its own copies of the bytes and of the job pointer.
    QMetaObject::invokeMethod(
        d->host,
        [h = d->host, job, bytes, periodMs, count] {
            h->jobs().repeat(job, bytes, periodMs, count);
        },
        Qt::QueuedConnection);
    return job;
}

std::shared_ptr<SendJob> MSComm::startFileSend(const QByteArray& bytes, int byteDelayMs,
                                               int lineDelayMs) {
    d->requireOpen();
    d->throwOnFault();
    auto job = std::make_shared<SendJob>();
    // The total of a file send is counted in bytes, that of a repeat in the count asked for.
    job->total = bytes.size();
    QMetaObject::invokeMethod(
        d->host,
        [h = d->host, job, bytes, byteDelayMs, lineDelayMs] {
            h->jobs().file(job, bytes, byteDelayMs, lineDelayMs);
        },
        Qt::QueuedConnection);
    return job;
}

void MSComm::stopSend(const std::shared_ptr<SendJob>& job) {
    if (!job)
        return;
    // The flag is set at once from this thread, even when the port is closed. The stop is posted
    // behind calls queued earlier, so a job started just before has reached the host by then.
    job->stopAsked = true;
    if (d->open)
        QMetaObject::invokeMethod(
            d->host, [h = d->host, job] { h->jobs().stop(job); }, Qt::QueuedConnection);
}

std::vector<OwnWrite> MSComm::takeOwnWrites() {
    return d->open ? d->host->takeOwnWrites() : std::vector<OwnWrite>();
}

qint64 MSComm::queuedBytes() const {
    // The count sits in the shared inlet as an atomic, so reading it does not wait for the I/O
    // thread.
    return d->open ? d->inlet->queued.load() : 0;
}

void MSComm::setLinesAtOpen(const LinesAtOpen& lines) {
    // Handed to the link by the next open; the lines of an open port stay as they are.
    d->linesAtOpen = lines;
}

LinesAtOpen MSComm::linesAtOpen() const {
    return d->linesAtOpen;
}

void MSComm::setDtr(bool on) {
    d->requireOpen();
    // An empty text means the link did it. The line calls below follow the same pattern, and their
    // lambdas may capture by reference because inIo returns only when they have run.
    if (const QString refused = d->inIo([&] { return d->host->setDtr(on); }); !refused.isEmpty())
        throw CommError(refused);
}

void MSComm::setRts(bool on) {
    d->requireOpen();
    if (const QString refused = d->inIo([&] { return d->host->setRts(on); }); !refused.isEmpty())
        throw CommError(refused);
}

void MSComm::pulseDtr(int ms) {
    d->requireOpen();
    // True picks DTR, false RTS.
    if (const QString refused = d->inIo([&] { return d->host->pulse(true, ms); });
        !refused.isEmpty())
        throw CommError(refused);
}

void MSComm::pulseRts(int ms) {
    d->requireOpen();
    if (const QString refused = d->inIo([&] { return d->host->pulse(false, ms); });
        !refused.isEmpty())
        throw CommError(refused);
}

void MSComm::sendBreak(int ms) {
    d->requireOpen();
    if (const QString refused = d->inIo([&] { return d->host->setBreak(true, ms); });
        !refused.isEmpty())
        throw CommError(refused);
}

void MSComm::endBreak() {
    d->requireOpen();
    if (const QString refused = d->inIo([&] { return d->host->setBreak(false); });
        !refused.isEmpty())
        throw CommError(refused);
}

bool MSComm::sendingBreak() const {
    return d->open && d->host->sendingBreak();
}

ModemLines MSComm::modemLines() const {
    return d->open ? d->host->modemLines() : ModemLines();
}

// The counts advance only here, so they lag behind the line until someone takes the news.
std::vector<LineNews> MSComm::takeLineNews() {
    if (!d->open)
        return {};
    std::vector<LineNews> news = d->host->takeLineNews();
    for (const LineNews& item : news) {
        if (item.event)
            d->counts.add(*item.event);
        // Counts the rises of RI: on, on, off, on makes two rings. As ringing carries over between
        // calls, an RI that stays on from one batch to the next counts once.
        if (item.lines && item.lines->ri && !d->ringing)
            ++d->counts.rings;
        if (item.lines)
            d->ringing = item.lines->ri;
    }
    return news;
}

LineCounts MSComm::lineCounts() const {
    return d->counts;
}

void MSComm::clearLineCounts() {
    // Leaves ringing alone, so an RI that is on at this moment is not counted again as a new ring.
    d->counts = {};
}

void MSComm::setBreakout(bool on) {
    // Read by openPort, so an open port keeps the mode it was opened with.
    d->breakout = on;
}

bool MSComm::breakout() const {
    return d->breakout;
}

void MSComm::setModemControl(std::shared_ptr<ModemControl> control) {
    // As with the two setters below, the link gets this when it is made, so it applies from the
    // next open.
    d->options.modemControl = std::move(control);
}

void MSComm::setDriverQueue(std::shared_ptr<DriverQueue> queue) {
    d->options.driverQueue = std::move(queue);
}

void MSComm::setLinkMaker(LinkMaker maker) {
    d->options.make = std::move(maker);
}

QString MSComm::devicePath() const {
    // An open port reports the path it was opened by, even if the number has since been mapped
    // elsewhere. A closed one reports the present mapping, or an empty text when it has none.
    if (d->open)
        return d->path;
    return PortDevices::devicePath(d->port).value_or(QString());
}
