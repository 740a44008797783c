#include "serial/ReceiveLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Fixed blocks, so that growing never moves what was received; the operating system
// commits their pages only as they are written.
constexpr int kBlockShift = 20;
constexpr qsizetype kBlockSize = qsizetype(1) << kBlockShift;
constexpr qsizetype kBlockMask = kBlockSize - 1;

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

    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<Checkpoint> checkpoints;
    qsizetype size = 0;

    // Line starts are counted once the byte after a line end is known, because a CR may
    // still be joined by its LF.
    qint64 confirmedStarts = 0;
    qint64 lastStart = 0;
    qint64 longestEnded = 0;
    int last = -1;

    [[nodiscard]] int byte(qsizetype index) const {
        return static_cast<unsigned char>(blocks[index >> kBlockShift][index & kBlockMask]);
    }
    [[nodiscard]] bool endsInLineEnd() const { return last == kCR || last == kLF; }

    void store(const char* bytes, qsizetype count) {
        while (count > 0) {
            const qsizetype offset = size & kBlockMask;
            if (offset == 0)
                blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
            const qsizetype piece = std::min(count, kBlockSize - offset);
            std::memcpy(blocks.back().get() + offset, bytes, piece);
            bytes += piece;
            count -= piece;
            size += piece;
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
    const qsizetype offset = from & kBlockMask;
    const qsizetype count = std::min(kBlockSize - offset, d->size - from);
    return {d->blocks[from >> kBlockShift].get() + offset, count};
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
    const char* bytes = segment(base).data();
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
    // The line starts inside this checkpoint's stretch, which lies in one block.
    const qsizetype base = qsizetype(index) << kCheckpointShift;
    const QByteArrayView stretch = segment(base);
    const qsizetype length = std::min(stretch.size(), kCheckpointMask + 1);
    const char* bytes = stretch.data();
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
