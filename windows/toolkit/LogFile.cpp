/*
 * Writes a receive log to disk as raw bytes, hex text or a dump, in such a way that the chosen
 * name sees only a finished file. save() first looks at what the name holds, then lets writeLog()
 * fill a new sibling file piece by piece, sets its permissions, syncs and closes it, and renames
 * it last. Failures travel up as false or -1 with the reason left in errno, so save() copies errno
 * before a later call can change it.
 */
#include "windows/toolkit/LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LogFile {

namespace {

// Text is rendered this many bytes at a time (a multiple of a dump line), so that memory stays
// small at any log size.
constexpr qsizetype kChunk = qsizetype(1) << 18;
// The chunk holds 16384 whole lines of this length, so the pieces after the first also start on a
// line boundary and their offsets run on without a break.
constexpr qsizetype kDumpLine = 16;

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the name must not be written through, or empty when it is a plain file or nothing yet.
QString refusal(const QString& path, const struct stat& status) {
    // The status comes from lstat(), so a link shows up here as a link and not as the file it
    // points to.
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
        return {};
    case S_IFLNK:
        return QStringLiteral("it is a symbolic link to %1, which Save As does not follow; "
                              "choose that file itself or another name")
            .arg(QFileInfo(path).symLinkTarget());
    case S_IFIFO:
        return QStringLiteral("it is a named pipe (FIFO), not a file");
    case S_IFCHR:
    case S_IFBLK:
        return QStringLiteral("it is a device, not a file");
    case S_IFSOCK:
        return QStringLiteral("it is a socket, not a file");
    case S_IFDIR:
        return QStringLiteral("it is a folder");
    default:
        return QStringLiteral("it is not a file");
    }
}

// A file of a name no one else uses, next to the chosen one, so that the rename stays within
// one file system.
int createSibling(const QString& path, mode_t mode, QByteArray& name) {
    const QFileInfo chosen(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = QFile::encodeName(chosen.absolutePath() +
                                 QStringLiteral("/.quillon-%1.part")
                                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        // O_EXCL makes the call fail if the name exists in whatever form, so a file that belongs
        // to something else is never opened. The name that worked stays in name, for the later
        // rename or removal.
        const int fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name already taken is worth another random number; other errors, such as a folder
        // without write permission, go straight back with errno set.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// write() may take fewer bytes than offered, so the loop goes on from where it stopped: if 100000
// of 262144 bytes are taken, 162144 are left for the next call.
bool writeAll(int fd, QByteArrayView bytes) {
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, static_cast<size_t>(left));
        // A signal came before anything was written, so the same bytes are offered again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        at += written;
        left -= written;
    }
    return true;
}

bool writeLog(int fd, const ReceiveLog& log, Form form) {
    if (form == Form::HexDump) {
        for (qsizetype done = 0; done < log.size(); done += kChunk) {
            // A log of 300000 bytes gives pieces of 262144 and 37856 bytes; only the second
            // reaches log.size() and gets the closing line. An empty log gives an empty file.
            const QByteArray piece = log.mid(done, kChunk);
            if (!writeAll(fd, hexDump(piece, done, done + piece.size() == log.size())))
                return false;
        }
        return true;
    }
    for (qsizetype done = 0; done < log.size();) {
        QByteArrayView piece = log.segment(done);
        bool written = false;
        if (form == Form::Hex) {
            // Hex text takes three characters per byte, so the piece is capped before it is
            // rendered; raw bytes go out straight from the log and need no cap.
            piece = piece.first(std::min(piece.size(), kChunk));
            written = writeAll(fd, ReceiveLog::hexRendering(piece));
        } else {
            written = writeAll(fd, piece);
        }
        if (!written)
            return false;
        // Counts log bytes, not the characters written for them.
        done += piece.size();
    }
    return true;
}

void appendHex(QByteArray& out, quint64 value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Widens the number beyond the asked digits when the value needs it: 0x123456789 with 8 digits
    // comes out with 9. The limit of 16 also keeps the shift below the 64 bits of the value.
    while (digits < 16 && (value >> (4 * digits)) != 0)
        ++digits;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.append(kDigits[(value >> shift) & 0xF]);
}

} // namespace

QByteArray hexDump(QByteArrayView bytes, qsizetype offset, bool last) {
    static constexpr char kDigits[] = "0123456789abcdef";
    QByteArray out;
    // A full row with an 8-digit offset takes 79 characters. The two extra lines cover a short
    // last row and the closing offset: 20 bytes reserve three lines.
    out.reserve((bytes.size() / kDumpLine + 2) * 80);
    for (qsizetype line = 0; line < bytes.size(); line += kDumpLine) {
        const QByteArrayView row = bytes.sliced(line, std::min(kDumpLine, bytes.size() - line));
        appendHex(out, quint64(offset + line), 8);
        out.append(' ');
        for (qsizetype i = 0; i < kDumpLine; ++i) {
            if (i % 8 == 0)
                out.append(' ');
            if (i < row.size()) {
                // Unsigned, because a byte from 0x80 up could otherwise give a negative index.
                const auto value = static_cast<unsigned char>(row[i]);
                out.append(kDigits[value >> 4]).append(kDigits[value & 0xF]).append(' ');
            } else {
                // Blanks in place of the missing bytes keep the text column of a short row
                // aligned.
                out.append("   ");
            }
        }
        out.append(" |");
        for (const char byte : row)
            out.append(byte >= 0x20 && byte <= 0x7E ? byte : '.');
        out.append("|\n");
    }
    // For 20 bytes from offset 0 the closing line is 00000014.
    if (last && offset + bytes.size() > 0) {
        appendHex(out, quint64(offset + bytes.size()), 8);
        out.append('\n');
    }
    return out;
}

QString save(const ReceiveLog& log, Form form, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat existing {};
    const bool replacing = ::lstat(name.constData(), &existing) == 0;
    // ENOENT only means that the name is free; with another error it is unknown what stands there,
    // so nothing is written.
    if (!replacing && errno != ENOENT)
        return systemReason(errno);
    if (replacing) {
        if (const QString refused = refusal(path, existing); !refused.isEmpty())
            return refused;
    }

    // A new file gets the usual permissions (the umask applies); a replaced one keeps its own.
    QByteArray partName;
    const int fd = createSibling(path, replacing ? existing.st_mode & 07777 : 0666, partName);
    if (fd < 0)
        return systemReason(errno);
    bool done = writeLog(fd, log, form);
    // The umask also cut the mode given at creation: an old mode of 0666 under umask 022 would
    // have become 0644. This sets the old bits exactly.
    done = done && (!replacing || ::fchmod(fd, existing.st_mode & 07777) == 0);
    // Written through to the disk before it takes the name, so that a crash cannot leave an
    // empty file where the old one was.
    done = done && ::fsync(fd) == 0;
    // The chain stops at its first failing step, so this is that step's errno, taken before
    // close() can overwrite it.
    const int failure = errno;
    // Closed on failure too, and checked, since close() can report a write error that came late.
    const bool closed = ::close(fd) == 0;
    const int closeFailure = errno;
    if (!done || !closed) {
        ::unlink(partName.constData());
        return systemReason(done ? closeFailure : failure);
    }
    if (::rename(partName.constData(), name.constData()) != 0) {
        const int renameFailure = errno;
        ::unlink(partName.constData());
        return systemReason(renameFailure);
    }
    return {};
}

} // namespace LogFile
