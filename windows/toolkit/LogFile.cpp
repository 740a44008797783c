#include "windows/toolkit/LogFile.h"

#include <QSaveFile>

#include <algorithm>

namespace LogFile {

namespace {

// Hex text is rendered this many bytes at a time, so that memory stays small at any log size.
constexpr qsizetype kHexChunk = qsizetype(1) << 18;

bool writeAll(QSaveFile& file, QByteArrayView bytes) {
    return file.write(bytes.data(), bytes.size()) == bytes.size();
}

} // namespace

QString save(const ReceiveLog& log, Form form, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    bool written = true;
    for (qsizetype done = 0; written && done < log.size();) {
        QByteArrayView piece = log.segment(done);
        if (form == Form::Hex) {
            piece = piece.first(std::min(piece.size(), kHexChunk));
            written = writeAll(file, ReceiveLog::hexRendering(piece));
        } else {
            written = writeAll(file, piece);
        }
        done += piece.size();
    }
    if (!written) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace LogFile
