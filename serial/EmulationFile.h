#pragma once

#include "serial/AnswerRules.h"
#include "serial/SendJobs.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The files the answer rules and the send list are saved to: UTF-8 text, a header line, then
// one JSON object a line (blank lines and lines starting with # are skipped):
//   # Quillon answer rules
//   {"rateLimit": 100}
//   {"name": "read", "port": "main", "pattern": "hex: 01 03 ?? ?? 00 02 {crc16modbus}",
//    "answer": "hex: 01 03 04 00 01 00 02 {crc16modbus}", "delayMs": 0, "fires": "every",
//    "request": "pass", "enabled": true}
// and
//   # Quillon send list
//   {"name": "poll", "bytes": "hex: 01 03 00 00 00 02 {crc16modbus}", "repeatMs": 100,
//    "times": 0, "onOpen": false}
// "fires" is "every", "once" or a count; "request" is "pass" or "hold". A file is read whole
// or not at all.
namespace EmulationFile {

struct RuleSet {
    std::vector<AnswerRule> rules;
    int rateLimit = AnswerRules::defaultRateLimit;
};

[[nodiscard]] QByteArray rulesText(const RuleSet& set);
// The rules, or none with error set to "line N: reason".
[[nodiscard]] std::optional<RuleSet> readRules(const QByteArray& text, QString* error);

[[nodiscard]] QByteArray sendListText(const std::vector<SendEntry>& entries);
[[nodiscard]] std::optional<std::vector<SendEntry>> readSendList(const QByteArray& text,
                                                                 QString* error);

// The whole file at path, or why it cannot be read or written.
[[nodiscard]] QString readFile(const QString& path, QByteArray* text);
[[nodiscard]] QString writeFile(const QString& path, const QByteArray& text);

} // namespace EmulationFile
