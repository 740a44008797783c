/*
 * Writes each record of the monitor log to disk when the log seals it. The sealed signal leads to
 * write, which turns the record into bytes for the format and hands them to put. m_running gates
 * that path: start sets it, closeAll clears it, and records sealed afterwards are ignored. A
 * failure while records are written closes all the files, not just the one that failed.
 */
#include "serial/Capture.h"

#include "serial/PcapngWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString osReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// One output file; fd is -1 while it is not open, which closeAll relies on to skip it.
struct Capture::Sink {
    QString path;
    int fd = -1;
    // Where the last whole record ends.
    qint64 whole = 0;
};

struct Capture::State {
    Sink main;
    // Keyed by port and whether the bytes were received, so files() lists by port, "out" before
    // "in".
    std::map<std::pair<int, bool>, Sink> raw;
    PcapngWriter pcapng;
};

std::optional<Capture::Format> Capture::formatFor(const QString& path) {
    // Only the part after the last dot counts, in any case: "a.txt.BIN" is raw.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"pcapng")
        return Format::Pcapng;
    if (suffix == u"txt")
        return Format::Text;
    if (suffix == u"bin")
        return Format::Raw;
    return std::nullopt;
}

// Records sealed before now are left out: with 3 in the log, the first one written has index 3.
Capture::Capture(MonitorLog& log, Format format, const QString& path, StampFormSource stampForm)
    : m_log(log), m_format(format), m_path(path), m_stampForm(std::move(stampForm)),
      m_first(log.sealedCount()), d(std::make_unique<State>()) {
    connect(&m_log, &MonitorLog::sealed, this, &Capture::write);
    // A cleared log numbers its records from 0 again; the old m_first would shut the new ones out.
    connect(&m_log, &MonitorLog::cleared, this, [this] { m_first = 0; });
}

Capture::~Capture() {
    finish();
}

// "a.b.bin" with port 3 and received gives "a.b.COM3-in.bin" in the same folder.
QString Capture::rawFile(const QString& path, int port, bool received) {
    const QFileInfo file(path);
    const QString name = QStringLiteral("%1.COM%2-%3.%4")
                             .arg(file.completeBaseName())
                             .arg(port)
                             .arg(received ? QStringLiteral("in") : QStringLiteral("out"))
                             .arg(file.suffix());
    return file.dir().filePath(name);
}

namespace {

int create(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  0666);
}

} // namespace

QString Capture::start() {
    if (m_format == Format::Raw) {
        // The files of each direction come with its first bytes; the folder is tried now.
        const QString probe = rawFile(m_path, 0, true);
        const int fd = create(probe);
        if (fd < 0)
            return osReason(errno);
        ::close(fd);
        ::unlink(QFile::encodeName(probe).constData());
        m_running = true;
        return {};
    }
    d->main.path = m_path;
    d->main.fd = create(m_path);
    if (d->main.fd < 0)
        return osReason(errno);
    // Set before the head is written, as a put that fails clears it again through closeAll.
    m_running = true;
    if (m_format == Format::Pcapng) {
        if (const QString reason = put(d->main, d->pcapng.begin()); !reason.isEmpty())
            return reason;
    }
    return {};
}

QString Capture::finish() {
    if (!m_running)
        return {};
    // The seal must reach write before the files close, or the growing record would be lost. That
    // write may itself fail and stop the capture, hence the second test of m_running; its reason
    // then went out through failed.
    m_log.seal();
    if (!m_running)
        return {};
    return closeAll();
}

// Goes on through all sinks after an error and returns the first reason.
QString Capture::closeAll() {
    m_running = false;
    QString reason;
    auto close = [&reason](Sink& sink) {
        if (sink.fd < 0)
            return;
        // EINVAL means that the target, such as a pipe, cannot be synced, which is no loss of
        // data.
        if (::fsync(sink.fd) != 0 && errno != EINVAL && reason.isEmpty())
            reason = osReason(errno);
        if (::close(sink.fd) != 0 && reason.isEmpty())
            reason = osReason(errno);
        sink.fd = -1;
    };
    close(d->main);
    for (auto& [key, sink] : d->raw)
        close(sink);
    return reason;
}

QStringList Capture::files() const {
    if (m_format != Format::Raw)
        return {m_path};
    QStringList names;
    for (const auto& [key, sink] : d->raw)
        names << sink.path;
    return names;
}

Capture::Sink* Capture::rawSink(int port, bool received) {
    auto [place, added] = d->raw.try_emplace({port, received});
    Sink& sink = place->second;
    if (added) {
        sink.path = rawFile(m_path, port, received);
        sink.fd = create(sink.path);
        if (sink.fd < 0) {
            // Kept before closeAll, whose system calls may overwrite errno.
            const int error = errno;
            closeAll();
            emit failed(sink.path, osReason(error));
            return nullptr;
        }
    }
    return &sink;
}

QString Capture::put(Sink& sink, const QByteArray& bytes) {
    // An open file whose name was removed takes writes that no one will ever read.
    struct stat status {};
    int error = 0;
    if (::fstat(sink.fd, &status) == 0 && status.st_nlink == 0)
        error = ENOENT;
    // A write may take only part of the bytes, so the loop goes on from done; EINTR just tries
    // again. A write of 0 bytes counts as a full disk, or the loop would never end.
    for (qsizetype done = 0; error == 0 && done < bytes.size();) {
        const ssize_t n = ::write(sink.fd, bytes.constData() + done, bytes.size() - done);
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = ENOSPC;
    }
    // whole moves only after the full record is out. If it stands at 100 and a record of 30 bytes
    // fails after 12, the file is cut back to 100.
    if (error == 0) {
        sink.whole += bytes.size();
        return {};
    }
    // What was written keeps its last whole record and nothing after it.
    [[maybe_unused]] const int cut = ::ftruncate(sink.fd, sink.whole);
    ::close(sink.fd);
    // Marked closed first, so that closeAll does not close the same descriptor twice.
    sink.fd = -1;
    closeAll();
    return error == ENOENT ? QStringLiteral("the file was removed while it was written")
                           : osReason(error);
}

void Capture::write(qsizetype index) {
    if (!m_running || index < m_first)
        return;
    const MonitorLog::Record record = m_log.record(index);
    Sink* sink = &d->main;
    QByteArray bytes;
    switch (m_format) {
    case Format::Text:
        bytes = MonitorText::record(m_log, index, m_stampForm()).toUtf8();
        break;
    case Format::Pcapng:
        bytes = d->pcapng.record(m_log, index);
        break;
    case Format::Raw:
        // Raw files hold line bytes only; records of other kinds are skipped.
        if (!record.isData())
            return;
        sink = rawSink(record.port, record.kind == MonitorLog::Kind::Received);
        if (!sink)
            return;
        bytes = m_log.bytes(record);
        break;
    }
    // The sink outlives its closed file, so its path can still be read here.
    if (const QString reason = put(*sink, bytes); !reason.isEmpty())
        emit failed(sink->path, reason);
}
