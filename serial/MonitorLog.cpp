/*
 * Keeps captured serial traffic and port events as one byte stream cut into records. Incoming
 * chunks are copied to the end of the stream, and each record notes where its bytes and its
 * display rows begin. At most one record, the last, is open for growth; sealing it moves a counter
 * forward and announces its index. The row total is updated as bytes arrive, which lets a view
 * find the record behind a row by binary search instead of walking the log.
 */
#include "serial/MonitorLog.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Fixed blocks, so that growing never moves what was kept; the operating system commits their
// pages only as they are written.
constexpr int kBlockShift = 20;
constexpr qint64 kBlockSize = qint64(1) << kBlockShift;
constexpr qint64 kBlockMask = kBlockSize - 1;

constexpr int kPorts = 7;

// Has no length field: a record ends where the next entry starts, or at the stream's size for the
// last one. Entries therefore have to be pushed in stream order.
struct Entry {
    qint64 start;
    qint64 firstRow;
    Stamp stamp;
    quint8 port;
    MonitorLog::Kind kind;
    MonitorLog::Origin origin;
};

// Rounds up to whole rows: 16 bytes give 1 row, 17 give (17 + 15) / 16 = 2. An empty data record
// still gets 1, matching the row that startRecord counts before any byte is stored.
qint64 rowsOf(bool data, qint64 length) {
    if (!data)
        return 1;
    return std::max<qint64>(1, (length + MonitorLog::bytesPerRow - 1) / MonitorLog::bytesPerRow);
}

} // namespace

struct MonitorLog::Private {
    // Shared, so that a log that keeps the same bytes keeps them without a copy of its own.
    std::vector<std::shared_ptr<char[]>> blocks;
    std::deque<Entry> entries;
    qint64 size = 0;
    qint64 rows = 0;
    // Entries below this index are complete. It equals the number of entries or is one less,
    // because startRecord seals the open record before it pushes another.
    qsizetype sealed = 0;
    // The monotonic stamp of the latest chunk of the growing record.
    qint64 lastMonoUs = 0;

    Gap gap;
    std::optional<quint8> endByte;
    std::array<qint64, kPorts> characterUs{};
    std::array<QString, kPorts> device;

    [[nodiscard]] bool growing() const { return sealed < qsizetype(entries.size()); }
    [[nodiscard]] qint64 endOf(qsizetype index) const {
        return index + 1 < qsizetype(entries.size()) ? entries[index + 1].start : size;
    }
    [[nodiscard]] qint64 rowEndOf(qsizetype index) const {
        return index + 1 < qsizetype(entries.size()) ? entries[index + 1].firstRow : rows;
    }

    void store(const char* bytes, qint64 count) {
        while (count > 0) {
            const qint64 offset = size & kBlockMask;
            // An offset of 0 means that the last block is full or that none exists yet. With 6
            // bytes left in a block, a 10-byte chunk is split into 6 and 4.
            if (offset == 0)
                blocks.push_back(std::make_shared_for_overwrite<char[]>(kBlockSize));
            const qint64 piece = std::min(count, kBlockSize - offset);
            std::memcpy(blocks.back().get() + offset, bytes, piece);
            bytes += piece;
            count -= piece;
            size += piece;
        }
    }
    void copy(qint64 from, qint64 count, char* out) const {
        while (count > 0) {
            const qint64 offset = from & kBlockMask;
            const qint64 piece = std::min(count, kBlockSize - offset);
            std::memcpy(out, blocks[from >> kBlockShift].get() + offset, piece);
            out += piece;
            from += piece;
            count -= piece;
        }
    }
};

MonitorLog::MonitorLog(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

MonitorLog::~MonitorLog() = default;

void MonitorLog::startRecord(int port, Kind kind, Origin origin, Stamp stamp) {
    sealOpen();
    d->entries.push_back({d->size, d->rows, stamp, static_cast<quint8>(port), kind, origin});
    d->rows += 1;
}

void MonitorLog::grow(QByteArrayView bytes) {
    const qsizetype index = qsizetype(d->entries.size()) - 1;
    const Entry& entry = d->entries[index];
    const bool data = entry.kind == Kind::Received || entry.kind == Kind::Sent;
    // Just the rows gained are added: growing from 10 to 40 bytes goes from 1 row to 3, so the
    // total rises by 2.
    const qint64 before = rowsOf(data, d->size - entry.start);
    d->store(bytes.data(), bytes.size());
    d->rows += rowsOf(data, d->size - entry.start) - before;
}

void MonitorLog::sealOpen() {
    if (!d->growing())
        return;
    // The counter moves before the signal, so a directly connected slot already finds the record
    // within sealedCount.
    const qsizetype index = d->sealed++;
    emit sealed(index);
}

void MonitorLog::append(int port, Kind kind, Origin origin, QByteArrayView chunk, Stamp stamp) {
    if (chunk.isEmpty())
        return;
    const qsizetype changedFrom = std::max<qsizetype>(d->sealed, 0);
    const qint64 gap = gapUs(port);
    while (!chunk.isEmpty()) {
        bool joins = false;
        // The pause is measured from the latest chunk, not from the record's start, so a record
        // may last far longer than the gap as long as no single pause exceeds it.
        if (d->growing()) {
            const Entry& open = d->entries.back();
            joins = open.port == port && open.kind == kind && open.origin == origin &&
                    stamp.monoUs - d->lastMonoUs <= gap &&
                    d->size - open.start < maximumRecordLength;
        }
        if (!joins)
            startRecord(port, kind, origin, stamp);
        // At least 1, as a full record is sealed at the end of its pass and cannot be joined, so
        // the loop always advances. A chunk longer than the room carries on in a new record with
        // the same stamp.
        const qint64 room = maximumRecordLength - (d->size - d->entries.back().start);
        qsizetype take = std::min<qsizetype>(chunk.size(), room);
        bool ended = false;
        if (d->endByte) {
            const auto* found = static_cast<const char*>(
                std::memchr(chunk.data(), static_cast<char>(*d->endByte), take));
            if (found) {
                // The end byte stays in the record it closes: with 0x0D as the end byte, the chunk
                // 41 0D 42 gives a record of 2 bytes, and 42 starts the next.
                take = found - chunk.data() + 1;
                ended = true;
            }
        }
        grow(chunk.first(take));
        d->lastMonoUs = stamp.monoUs;
        chunk = chunk.sliced(take);
        if (ended || d->size - d->entries.back().start >= maximumRecordLength)
            sealOpen();
    }
    emit changed(changedFrom);
}

void MonitorLog::addEvent(int port, Kind kind, const QString& text, Stamp stamp) {
    startRecord(port, kind, Origin::None, stamp);
    const QByteArray bytes = text.toUtf8();
    d->store(bytes.constData(), bytes.size());
    const qsizetype index = qsizetype(d->entries.size()) - 1;
    sealOpen();
    emit changed(index);
}

void MonitorLog::sealIfIdle(Stamp now) {
    // Strictly greater, the complement of the test in append: a pause of exactly the gap still
    // joins.
    if (d->growing() && now.monoUs - d->lastMonoUs > gapUs(d->entries.back().port))
        sealOpen();
}

void MonitorLog::seal() {
    sealOpen();
}

void MonitorLog::clear() {
    // The settings outlive the records, so they are carried over the reset. Blocks handed out by
    // lastBytes stay alive through their shared pointers.
    const Gap gap = d->gap;
    const std::optional<quint8> endByte = d->endByte;
    const auto characterUs = d->characterUs;
    const auto device = d->device;
    *d = Private();
    d->gap = gap;
    d->endByte = endByte;
    d->characterUs = characterUs;
    d->device = device;
    emit cleared();
}

void MonitorLog::setGap(Gap gap) {
    d->gap = gap;
}

MonitorLog::Gap MonitorLog::gap() const {
    return d->gap;
}

void MonitorLog::setLineSettings(int port, const QString& settings) {
    if (port >= 0 && port < kPorts)
        d->characterUs[port] = characterTimeUs(settings);
}

qint64 MonitorLog::gapUs(int port) const {
    double us = d->gap.value;
    if (d->gap.unit == Gap::Unit::Characters) {
        const qint64 character = port >= 0 && port < kPorts ? d->characterUs[port] : 0;
        // A port without line settings counts as 9600,N,8,1, where a character takes 1042 µs; a
        // gap of 3.5 characters is then 3647 µs.
        us = d->gap.value * double(character > 0 ? character : characterTimeUs({}));
    }
    return std::clamp<qint64>(std::llround(us), minimumGapUs, maximumGapUs);
}

void MonitorLog::setEndByte(std::optional<quint8> endByte) {
    d->endByte = endByte;
}

std::optional<quint8> MonitorLog::endByte() const {
    return d->endByte;
}

qsizetype MonitorLog::recordCount() const {
    return qsizetype(d->entries.size());
}

MonitorLog::Record MonitorLog::record(qsizetype index) const {
    const Entry& entry = d->entries[index];
    const qint64 end = d->endOf(index);
    return {entry.start, end - entry.start, entry.stamp, entry.port, entry.kind, entry.origin};
}

qsizetype MonitorLog::sealedCount() const {
    return d->sealed;
}

QByteArray MonitorLog::bytes(const Record& record) const {
    return bytes(record, 0, record.length);
}

QByteArray MonitorLog::bytes(const Record& record, qint64 from, qint64 count) const {
    from = std::clamp<qint64>(from, 0, record.length);
    count = std::clamp<qint64>(count, 0, record.length - from);
    QByteArray out(count, Qt::Uninitialized);
    d->copy(record.start + from, count, out.data());
    return out;
}

std::vector<SharedBytes> MonitorLog::lastBytes(qint64 count) const {
    std::vector<SharedBytes> pieces;
    // Gives one piece per block touched and copies no bytes. Stored bytes are not rewritten, so a
    // piece stays valid while the log goes on filling the same block behind it.
    for (qint64 from = d->size - std::clamp<qint64>(count, 0, d->size); from < d->size;) {
        const qint64 offset = from & kBlockMask;
        const qint64 piece = std::min(d->size - from, kBlockSize - offset);
        const std::shared_ptr<char[]>& block = d->blocks[from >> kBlockShift];
        pieces.push_back({block, block.get() + offset, qsizetype(piece)});
        from += piece;
    }
    return pieces;
}

qint64 MonitorLog::byteCount() const {
    return d->size;
}

qint64 MonitorLog::memoryUsed() const {
    return qint64(d->blocks.size()) * kBlockSize + qint64(d->entries.size()) * sizeof(Entry);
}

qint64 MonitorLog::rowCount() const {
    return d->rows;
}

std::pair<qsizetype, qint64> MonitorLog::rowPlace(qint64 row) const {
    if (d->entries.empty())
        return {-1, 0};
    row = std::clamp<qint64>(row, 0, d->rows - 1);
    // Finds the first record that begins after the row; the one before it holds the row. With
    // first rows 0, 3 and 4, row 2 lands in record 0 at place 2. This relies on each record having
    // at least one row.
    const auto after =
        std::upper_bound(d->entries.begin(), d->entries.end(), row,
                         [](qint64 wanted, const Entry& entry) { return wanted < entry.firstRow; });
    const qsizetype index = std::distance(d->entries.begin(), after) - 1;
    return {index, row - d->entries[index].firstRow};
}

qint64 MonitorLog::firstRow(qsizetype record) const {
    return record < recordCount() ? d->entries[record].firstRow : d->rows;
}

void MonitorLog::setPortDevice(int port, const QString& device) {
    if (port >= 0 && port < kPorts)
        d->device[port] = device;
}

QString MonitorLog::portDevice(int port) const {
    return port >= 0 && port < kPorts ? d->device[port] : QString();
}

qint64 MonitorLog::characterTimeUs(const QString& settings) {
    // A start bit, the data bits, a parity bit unless none, and the stop bits.
    const QStringList fields = settings.split(u',');
    const double baud = fields.value(0).toDouble();
    const int data = fields.size() > 2 ? fields[2].toInt() : 8;
    const bool parity = fields.size() > 1 && fields[1].compare(u"N", Qt::CaseInsensitive) != 0;
    const double stop = fields.size() > 3 ? fields[3].toDouble() : 1;
    // Empty or unusable settings end up here; the recursion stops at once because the default has
    // a valid baud rate and data bits.
    if (baud <= 0 || data <= 0)
        return characterTimeUs(QStringLiteral("9600,N,8,1"));
    // For 1200,E,7,2 this is 1 + 7 + 1 + 2 = 11 bits, or 9167 µs.
    return std::llround((1 + data + (parity ? 1 : 0) + stop) * 1e6 / baud);
}
