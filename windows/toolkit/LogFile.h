#pragma once

#include "serial/ReceiveLog.h"

#include <QString>

// Saving a log box's text to a file.
namespace LogFile {

enum class Form {
    Bytes, // the received bytes, unchanged
    Hex,   // the hex text, three characters per byte
};

// Streams the log's text from its storage into a temporary file in the file's folder and
// renames it at the end, so that a failed save leaves no file of that name (and an older file
// of that name as it was). Returns why it failed, empty on success.
[[nodiscard]] QString save(const ReceiveLog& log, Form form, const QString& path);

} // namespace LogFile
