#pragma once

#include "serial/ReceiveLog.h"

#include <QByteArrayView>

#include <bitset>
#include <vector>

// Finding a run of bytes in a receive log. A pattern gives, for each byte of the run, the
// values that may stand there, so that one search serves exact bytes and text read as shown.
namespace LogSearch {

using Pattern = std::vector<std::bitset<256>>;

// Exactly these bytes.
[[nodiscard]] Pattern exactly(QByteArrayView bytes);

// Where the first match at or after from begins; -1 when there is none.
[[nodiscard]] qsizetype forward(const ReceiveLog& log, const Pattern& pattern, qsizetype from);
// Where the last match that begins before `before` begins; -1 when there is none.
[[nodiscard]] qsizetype backward(const ReceiveLog& log, const Pattern& pattern, qsizetype before);

} // namespace LogSearch
