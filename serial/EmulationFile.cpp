/*
 * Turns answer rules and send lists into text with one JSON object a line, reads such text back,
 * and moves it to and from disk. Both readers go through readLines, which checks the header,
 * parses each line and hands its object to a lambda that fills one entry. Errors travel as a
 * QString: empty means good, anything else is the reason, to which readLines adds the line number.
 * The first bad line ends the read, and the entries gathered before it are dropped.
 */
#include "serial/EmulationFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <functional>

namespace EmulationFile {

namespace {

// Compared byte for byte when a file is read, so changing either text makes files already saved
// unreadable. The two differ so that a send list opened as answer rules fails at its first line.
const QByteArray RulesHeader = "# Quillon answer rules";
const QByteArray SendListHeader = "# Quillon send list";

// Compact JSON holds no line breaks, and one inside a string is written as an escape, so an object
// fills exactly one line, as readLines needs.
QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Reads the lines after the header; each object goes to take, which returns why it is wrong.
bool readLines(const QByteArray& text, const QByteArray& header, QString* error,
               const std::function<QString(const QJsonObject&)>& take) {
    const QList<QByteArray> lines = text.split('\n');
    bool headerSeen = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also drops the '\r' of CRLF line ends, so the header still matches in a file
        // saved that way.
        const QByteArray content = lines.at(i).trimmed();
        const auto fail = [&](const QString& why) {
            *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return false;
        };
        // The header must be the first line that is not blank; even a # comment above it is
        // refused. Skipped lines still count in i, so the number in an error is the one an editor
        // shows.
        if (!headerSeen) {
            if (content.isEmpty())
                continue;
            if (content != header)
                return fail(QStringLiteral("the file does not begin with \"%1\"")
                                .arg(QString::fromLatin1(header)));
            headerSeen = true;
            continue;
        }
        if (content.isEmpty() || content.startsWith('#'))
            continue;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return fail(QStringLiteral("%1 at column %2")
                            .arg(parseError.errorString())
                            .arg(parseError.offset + 1));
        if (!document.isObject())
            return fail(QStringLiteral("the line is not one {...} object"));
        // By now take may have stored objects from earlier lines, so a caller must discard its
        // result when this returns false.
        if (const QString why = take(document.object()); !why.isEmpty())
            return fail(why);
    }
    // Reached without a header only when every line was blank, since any other first content has
    // already failed above.
    if (!headerSeen) {
        *error = QStringLiteral("line 1: the file is empty");
        return false;
    }
    return true;
}

// Checks that object has only the keys allowed; returns the first stranger.
QString strangers(const QJsonObject& object, const QStringList& allowed) {
    // Without this check a misspelt optional key would silently leave its default in place. keys()
    // is sorted, so of several strangers the first in sort order is named, not the first on the
    // line.
    for (const QString& key : object.keys())
        if (!allowed.contains(key))
            return QStringLiteral("\"%1\" is not a field here").arg(key);
    return {};
}

// Returns why the field is wrong, or an empty string. An absent optional field leaves *out
// untouched, so the caller sets the default beforehand. A JSON null is not absent: it fails as not
// being a text.
QString text(const QJsonObject& object, const QString& key, QString* out, bool required) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return required ? QStringLiteral("\"%1\" is missing").arg(key) : QString();
    if (!value.isString())
        return QStringLiteral("\"%1\" must be a text in quotes").arg(key);
    *out = value.toString();
    return {};
}

// Reads an optional whole number between low and high, both included; an absent one leaves *out as
// the caller set it.
QString whole(const QJsonObject& object, const QString& key, qint64* out, qint64 low, qint64 high) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return {};
    // The round trip through qint64 finds fractions: 2.5 becomes 2, which differs, while 10.0
    // passes as 10. A number in quotes fails at isDouble.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != double(qint64(number)) || number < low || number > high)
        return QStringLiteral("\"%1\" must be a whole number from %2 to %3")
            .arg(key)
            .arg(low)
            .arg(high);
    *out = qint64(number);
    return {};
}

// Takes only JSON true and false, so 0, 1 and "true" in quotes are refused; an absent key keeps
// the caller's value.
QString flag(const QJsonObject& object, const QString& key, bool* out) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return {};
    if (!value.isBool())
        return QStringLiteral("\"%1\" must be true or false").arg(key);
    *out = value.toBool();
    return {};
}

// The whole list is evaluated, left to right, before this runs, so every field reader has done its
// work even when an earlier one failed. The order of the list decides only which reason is
// reported.
QString firstOf(std::initializer_list<QString> reasons) {
    for (const QString& reason : reasons)
        if (!reason.isEmpty())
            return reason;
    return {};
}

// Fills rule from one object and returns why it cannot. On failure rule may be partly filled, so
// the caller must not keep it.
QString readRule(const QJsonObject& object, AnswerRule& rule) {
    // These stand when their keys are absent; the other optional fields keep what AnswerRule
    // starts with.
    QString port = QStringLiteral("main");
    QString request = QStringLiteral("pass");
    qint64 delay = 0;
    QString why =
        firstOf({strangers(object, {QStringLiteral("name"), QStringLiteral("port"),
                                    QStringLiteral("pattern"), QStringLiteral("answer"),
                                    QStringLiteral("delayMs"), QStringLiteral("fires"),
                                    QStringLiteral("request"), QStringLiteral("enabled")}),
                 text(object, QStringLiteral("name"), &rule.name, false),
                 text(object, QStringLiteral("port"), &port, false),
                 text(object, QStringLiteral("pattern"), &rule.pattern, true),
                 text(object, QStringLiteral("answer"), &rule.answer, true),
                 whole(object, QStringLiteral("delayMs"), &delay, 0, AnswerRules::maxDelayMs),
                 text(object, QStringLiteral("request"), &request, false),
                 flag(object, QStringLiteral("enabled"), &rule.enabled)});
    if (!why.isEmpty())
        return why;
    rule.delayMs = int(delay);
    if (port != u"main" && port != u"pass")
        return QStringLiteral("\"port\" must be \"main\" or \"pass\"");
    rule.side = port == u"pass" ? RuleSide::Pass : RuleSide::Main;
    if (request != u"pass" && request != u"hold")
        return QStringLiteral("\"request\" must be \"pass\" or \"hold\"");
    rule.passOn = request == u"pass";
    // Takes a word or a number, so it is sorted out here by type. Absent or "every" leaves the
    // limit as AnswerRule starts with it.
    const QJsonValue fires = object.value(QStringLiteral("fires"));
    if (fires.isString() && fires.toString() == u"once") {
        rule.limit = AnswerRule::Limit::Once;
    } else if (fires.isDouble()) {
        // A count of 5 gives AtMost with maxFires 5, and 1 gives AtMost with 1, not Once. The
        // upper bound fits a 32-bit int, so the cast below keeps the value. The reason from whole
        // is replaced by one that also names the two words.
        qint64 count = 0;
        if (const QString bad = whole(object, QStringLiteral("fires"), &count, 1, 1000000000);
            !bad.isEmpty())
            return QStringLiteral("\"fires\" must be \"every\", \"once\" or a count from 1");
        rule.limit = AnswerRule::Limit::AtMost;
        rule.maxFires = int(count);
    } else if (!fires.isUndefined() && !(fires.isString() && fires.toString() == u"every")) {
        return QStringLiteral("\"fires\" must be \"every\", \"once\" or a count from 1");
    }
    // The fields are good one by one; this last check judges the rule as a whole.
    return AnswerRules::check(rule);
}

} // namespace

// Writes every field, defaults included, in the spellings readRule accepts. A new field must be
// added here, in readRule and in its list of allowed keys, or saved files will be refused.
QByteArray rulesText(const RuleSet& set) {
    QByteArray out = RulesHeader + '\n';
    out += line({{QStringLiteral("rateLimit"), set.rateLimit}});
    for (const AnswerRule& rule : set.rules) {
        QJsonObject object{
            {QStringLiteral("name"), rule.name},
            {QStringLiteral("port"), rule.side == RuleSide::Pass ? "pass" : "main"},
            {QStringLiteral("pattern"), rule.pattern},
            {QStringLiteral("answer"), rule.answer},
            {QStringLiteral("delayMs"), rule.delayMs},
            {QStringLiteral("request"), rule.passOn ? "pass" : "hold"},
            {QStringLiteral("enabled"), rule.enabled},
        };
        switch (rule.limit) {
        case AnswerRule::Limit::Always:
            object.insert(QStringLiteral("fires"), QStringLiteral("every"));
            break;
        case AnswerRule::Limit::Once:
            object.insert(QStringLiteral("fires"), QStringLiteral("once"));
            break;
        // Written as a bare number, which is how readRule tells a count from the two words.
        case AnswerRule::Limit::AtMost:
            object.insert(QStringLiteral("fires"), rule.maxFires);
            break;
        }
        out += line(object);
    }
    return out;
}

// Without a rateLimit line the set keeps its default rate.
std::optional<RuleSet> readRules(const QByteArray& text, QString* error) {
    RuleSet set;
    bool rateSeen = false;
    const bool ok = readLines(text, RulesHeader, error, [&](const QJsonObject& object) {
        // The key alone marks a rate line, which may stand anywhere after the header. Mixed with
        // rule fields it fails on size, and a second one fails on rateSeen.
        if (object.contains(QStringLiteral("rateLimit"))) {
            if (rateSeen || object.size() != 1)
                return QStringLiteral("\"rateLimit\" stands alone on one line, once");
            rateSeen = true;
            qint64 rate = 0;
            if (const QString why = whole(object, QStringLiteral("rateLimit"), &rate, 1, 1000000);
                !why.isEmpty())
                return why;
            set.rateLimit = int(rate);
            return QString();
        }
        AnswerRule rule;
        const QString why = readRule(object, rule);
        if (why.isEmpty())
            set.rules.push_back(rule);
        return why;
    });
    return ok ? std::optional<RuleSet>(set) : std::nullopt;
}

// The keys must stay the ones readSendList allows, since it refuses any other.
QByteArray sendListText(const std::vector<SendEntry>& entries) {
    QByteArray out = SendListHeader + '\n';
    for (const SendEntry& entry : entries)
        out += line({{QStringLiteral("name"), entry.name},
                     {QStringLiteral("bytes"), entry.bytes},
                     {QStringLiteral("repeatMs"), entry.repeatMs},
                     {QStringLiteral("times"), entry.times},
                     {QStringLiteral("onOpen"), entry.onOpen}});
    return out;
}

// Only "bytes" is required. As with the rules, one bad entry costs the whole list.
std::optional<std::vector<SendEntry>> readSendList(const QByteArray& text, QString* error) {
    std::vector<SendEntry> entries;
    const bool ok = readLines(text, SendListHeader, error, [&](const QJsonObject& object) {
        SendEntry entry;
        qint64 repeat = 0;
        // The parameter text hides the field reader of the same name, hence the EmulationFile:: in
        // front of it. The bound of repeatMs is one day and fits an int, so the cast below loses
        // nothing.
        const QString why =
            firstOf({strangers(object, {QStringLiteral("name"), QStringLiteral("bytes"),
                                        QStringLiteral("repeatMs"), QStringLiteral("times"),
                                        QStringLiteral("onOpen")}),
                     EmulationFile::text(object, QStringLiteral("name"), &entry.name, false),
                     EmulationFile::text(object, QStringLiteral("bytes"), &entry.bytes, true),
                     whole(object, QStringLiteral("repeatMs"), &repeat, 0, 86400000),
                     whole(object, QStringLiteral("times"), &entry.times, 0, 1000000000000),
                     flag(object, QStringLiteral("onOpen"), &entry.onOpen)});
        if (!why.isEmpty())
            return why;
        entry.repeatMs = int(repeat);
        if (const QString bad = entry.check(); !bad.isEmpty())
            return bad;
        entries.push_back(entry);
        return QString();
    });
    return ok ? std::optional<std::vector<SendEntry>>(entries) : std::nullopt;
}

// Returns an empty string on success; when the file cannot be opened, *text is left as it was.
QString readFile(const QString& path, QByteArray* text) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    *text = file.readAll();
    return {};
}

QString writeFile(const QString& path, const QByteArray& text) {
    // Written aside and renamed, so that a failed save never leaves half a file.
    QSaveFile file(path);
    // The order matters: commit is what puts the new file at path, and it runs only after a full
    // write. If an earlier step fails, the old file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return {};
}

} // namespace EmulationFile
