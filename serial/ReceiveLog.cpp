#include "serial/ReceiveLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Fixed blocks, so that growing never moves what was received; the operating system
// commits their pages only as they are written.
constexpr qsizetype kBlockSize = qsizetype(1) << 20;

// A shared piece shorter than this is copied: a run of its own would cost more than its bytes.
constexpr qsizetype kSharedBytes = 4096;

// One line checkpoint per 4 KiB keeps any line look-up to a short scan at 0.4 % of the bytes.
constexpr int kCheckpointShift = 12;
constexpr qsizetype kCheckpointMask = (qsizetype(1) << kCheckpointShift) - 1;

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kCR = '\r';
constexpr char kLF = '\n';

void renderHex(const char* bytes, qsizetype count, char* out) {
    for (qsizetype i = 0; i < count; ++i) {
        const auto value = static_cast<unsigned char>(bytes[i]);
        *out++ = kHexDigits[value >> 4];
        *out++ = kHexDigits[value & 0xF];
        *out++ = ',';
    }
}

} // namespace

struct ReceiveLog::Private {
    // The line that holds the checkpoint's offset, and where that line starts.
    struct Checkpoint {
        qint64 line;
        qint64 lineStart;
    };

    // The bytes in order, as runs of blocks: the log's own, where small chunks are gathered, or
    // those of a record that keeps the same bytes.
    struct Piece {
        qsizetype at;
        std::shared_ptr<const char[]> block;
        const char* data;
        qsizetype size;
    };
    std::vector<Piece> pieces;
    std::shared_ptr<char[]> own;
    qsizetype ownUsed = kBlockSize;
    // Reads mostly go forward, so the piece found last is looked at first.
    mutable std::size_t found = 0;
    std::vector<Checkpoint> checkpoints;
    qsizetype size = 0;

    // Line starts are counted once the byte after a line end is known, because a CR may
    // still be joined by its LF.
    qint64 confirmedStarts = 0;
    qint64 lastStart = 0;
    qint64 longestEnded = 0;
    int last = -1;

    [[nodiscard]] const Piece& pieceAt(qsizetype index) const {
        if (found >= pieces.size() || index < pieces[found].at ||
            index >= pieces[found].at + pieces[found].size) {
            const auto after = std::upper_bound(
                pieces.begin(), pieces.end(), index,
                [](qsizetype wanted, const Piece& piece) { return wanted < piece.at; });
            found = std::size_t(std::distance(pieces.begin(), after) - 1);
        }
        return pieces[found];
    }
    [[nodiscard]] int byte(qsizetype index) const {
        const Piece& piece = pieceAt(index);
        return static_cast<unsigned char>(piece.data[index - piece.at]);
    }
    [[nodiscard]] bool endsInLineEnd() const { return last == kCR || last == kLF; }

    void keep(std::shared_ptr<const char[]> block, const char* data, qsizetype count) {
        if (!pieces.empty() && pieces.back().block == block &&
            pieces.back().data + pieces.back().size == data)
            pieces.back().size += count;
        else
            pieces.push_back({size, std::move(block), data, count});
        size += count;
    }

    void store(const char* bytes, qsizetype count) {
        while (count > 0) {
            if (ownUsed == kBlockSize) {
                own = std::make_shared_for_overwrite<char[]>(kBlockSize);
                ownUsed = 0;
            }
            const qsizetype piece = std::min(count, kBlockSize - ownUsed);
            std::memcpy(own.get() + ownUsed, bytes, piece);
            keep(own, own.get() + ownUsed, piece);
            ownUsed += piece;
            bytes += piece;
            count -= piece;
        }
    }

    void indexByte(int c, qsizetype p) {
        if (last == kLF || (last == kCR && c != kLF)) {
            ++confirmedStarts;
            lastStart = p;
        }
        if (c == kCR || (c == kLF && last != kCR))
            longestEnded = std::max<qint64>(longestEnded, p - lastStart);
        if ((p & kCheckpointMask) == 0)
            checkpoints.push_back({confirmedStarts, lastStart});
        last = c;
    }

    // A flood is mostly bytes between line ends, so those are passed over in runs found with
    // memchr instead of being looked at one by one.
    void indexLines(const char* bytes, qsizetype count, qsizetype from) {
        const auto next = [&](char end, qsizetype at) {
            const void* found = std::memchr(bytes + at, end, size_t(count - at));
            return found ? qsizetype(static_cast<const char*>(found) - bytes) : count;
        };
        qsizetype nextCR = -1;
        qsizetype nextLF = -1;
        for (qsizetype i = 0; i < count;) {
            indexByte(static_cast<unsigned char>(bytes[i]), from + i);
            ++i;
            if (nextCR < i)
                nextCR = next(kCR, i);
            if (nextLF < i)
                nextLF = next(kLF, i);
            const qsizetype runEnd = std::min(nextCR, nextLF);
            // After a byte that is no line end, the bytes up to the next line end change
            // nothing but the checkpoints that fall among them.
            if (runEnd <= i || endsInLineEnd())
                continue;
            for (qsizetype p = (from + i + kCheckpointMask) & ~kCheckpointMask; p < from + runEnd;
                 p += kCheckpointMask + 1)
                checkpoints.push_back({confirmedStarts, lastStart});
            last = static_cast<unsigned char>(bytes[runEnd - 1]);
            i = runEnd;
        }
    }
};

ReceiveLog::ReceiveLog(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

ReceiveLog::~ReceiveLog() = default;

void ReceiveLog::append(QByteArrayView chunk) {
    if (chunk.isEmpty())
        return;
    const qsizetype from = d->size;
    d->store(chunk.data(), chunk.size());
    d->indexLines(chunk.data(), chunk.size(), from);
    emit appended(from, chunk.size());
}

void ReceiveLog::append(const std::vector<SharedBytes>& chunk) {
    const qsizetype from = d->size;
    for (std::size_t i = 0; i < chunk.size();) {
        // Pieces that follow on in one block are one run, which decides whether it is shared.
        SharedBytes run = chunk[i];
        for (++i; i < chunk.size() && chunk[i].block == run.block &&
                  run.data + run.size == chunk[i].data;
             ++i)
            run.size += chunk[i].size;
        const qsizetype at = d->size;
        // A small run is gathered: a piece of its own would cost more than its bytes.
        if (run.size >= kSharedBytes)
            d->keep(run.block, run.data, run.size);
        else
            d->store(run.data, run.size);
        d->indexLines(run.data, run.size, at);
    }
    if (d->size > from)
        emit appended(from, d->size - from);
}

void ReceiveLog::clear() {
    *d = Private();
    emit cleared();
}

qsizetype ReceiveLog::size() const {
    return d->size;
}

char ReceiveLog::at(qsizetype index) const {
    Q_ASSERT(index >= 0 && index < d->size);
    return static_cast<char>(d->byte(index));
}

QByteArrayView ReceiveLog::segment(qsizetype from) const {
    if (from < 0 || from >= d->size)
        return {};
    const Private::Piece& piece = d->pieceAt(from);
    return {piece.data + (from - piece.at), piece.size - (from - piece.at)};
}

QByteArray ReceiveLog::mid(qsizetype from, qsizetype count) const {
    // Cut like QByteArray::mid: the part of [from, from + count) inside the log, all to the
    // end for a negative count.
    const qsizetype end = count < 0 ? d->size : std::clamp<qsizetype>(from + count, 0, d->size);
    from = std::clamp<qsizetype>(from, 0, d->size);
    count = std::max<qsizetype>(end - from, 0);
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype done = 0; done < count;) {
        const QByteArrayView piece = segment(from + done);
        const qsizetype taken = std::min(piece.size(), count - done);
        std::memcpy(bytes.data() + done, piece.data(), taken);
        done += taken;
    }
    return bytes;
}

const char* ReceiveLog::stretch(qsizetype from, qsizetype count, QByteArray& copy) const {
    // Mostly the bytes lie in one piece; where they do not, they are gathered into copy.
    if (const QByteArrayView piece = segment(from); piece.size() >= count)
        return piece.data();
    copy = mid(from, count);
    return copy.constData();
}

QByteArray ReceiveLog::text() const {
    return mid(0, d->size);
}

QByteArray ReceiveLog::hexText() const {
    QByteArray hex(hexSize(), Qt::Uninitialized);
    for (qsizetype done = 0; done < d->size;) {
        const QByteArrayView piece = segment(done);
        renderHex(piece.data(), piece.size(), hex.data() + 3 * done);
        done += piece.size();
    }
    return hex;
}

QByteArray ReceiveLog::hexRendering(QByteArrayView bytes) {
    QByteArray hex(3 * bytes.size(), Qt::Uninitialized);
    renderHex(bytes.data(), bytes.size(), hex.data());
    return hex;
}

qsizetype ReceiveLog::lineCount() const {
    return 1 + d->confirmedStarts + (d->endsInLineEnd() ? 1 : 0);
}

qsizetype ReceiveLog::lineOf(qsizetype offset) const {
    if (offset >= d->size)
        return lineCount() - 1;
    if (offset <= 0)
        return 0;
    const qsizetype base = offset & ~kCheckpointMask;
    // The byte after the stretch tells a lone CR.
    QByteArray copy;
    const char* bytes = stretch(base, offset - base + 1, copy);
    qsizetype line = d->checkpoints[offset >> kCheckpointShift].line;
    for (qsizetype i = 0; i < offset - base; ++i) {
        if (bytes[i] == kLF || (bytes[i] == kCR && bytes[i + 1] != kLF))
            ++line;
    }
    return line;
}

qsizetype ReceiveLog::lineStart(qsizetype line) const {
    if (line <= 0)
        return 0;
    if (line >= lineCount() - 1 && d->endsInLineEnd())
        return d->size;
    if (line >= lineCount())
        return d->size;
    if (line == d->confirmedStarts)
        return d->lastStart;
    const auto& checkpoints = d->checkpoints;
    const auto after = std::upper_bound(
        checkpoints.begin(), checkpoints.end(), line,
        [](qsizetype wanted, const Private::Checkpoint& c) { return wanted < c.line; });
    const auto index = std::distance(checkpoints.begin(), after) - 1;
    const Private::Checkpoint& checkpoint = checkpoints[index];
    if (checkpoint.line == line)
        return checkpoint.lineStart;
    // The line starts inside this checkpoint's stretch.
    const qsizetype base = qsizetype(index) << kCheckpointShift;
    const qsizetype length = std::min(kCheckpointMask + 1, d->size - base);
    QByteArray copy;
    const char* bytes = stretch(base, length, copy);
    qsizetype found = checkpoint.line;
    for (qsizetype i = 0; i + 1 < length; ++i) {
        if ((bytes[i] == kLF || (bytes[i] == kCR && bytes[i + 1] != kLF)) && ++found == line)
            return base + i + 1;
    }
    return d->size;
}

qsizetype ReceiveLog::lineEnd(qsizetype line) const {
    if (line >= lineCount() - 1)
        return d->size;
    const qsizetype next = lineStart(line + 1);
    const bool crLf = d->byte(next - 1) == kLF && next >= 2 && d->byte(next - 2) == kCR;
    return next - (crLf ? 2 : 1);
}

qsizetype ReceiveLog::longestLine() const {
    const qint64 open = d->endsInLineEnd() ? 0 : d->size - d->lastStart;
    return std::max(d->longestEnded, open);
}
