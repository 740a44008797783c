#pragma once

#include "serial/ReceiveLog.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Saving a log box's text to a file.
namespace LogFile {

enum class Form {
    Bytes,   // the received bytes, unchanged
    Hex,     // the hex text as the box shows it, three characters per byte
    HexDump, // `hexdump -C` lines: offset, 16 bytes in hex, the printable ones as text
};

// Writes the file where the user chose: into a new file in the same folder, renamed over the
// chosen name only once complete, so that a failed save leaves no file of that name (and an
// older file of that name as it was). A symbolic link is refused, naming where it points, and
// never followed; so is anything else that is not a plain file (a FIFO, a device, a socket, a
// folder). Returns why it failed in the system's own words, empty on success.
[[nodiscard]] QString save(const ReceiveLog& log, Form form, const QString& path);

// The dump of bytes that begin at offset in the log, in whole lines of 16 (the last may be
// shorter); the closing line with the end offset is added when last is true.
[[nodiscard]] QByteArray hexDump(QByteArrayView bytes, qsizetype offset, bool last);

} // namespace LogFile
