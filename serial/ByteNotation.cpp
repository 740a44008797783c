/*
 * Turns the notation into items and bytes back into text. parse picks the form by its prefix;
 * either form first cuts a checksum placeholder off the end, then reads the rest from left to
 * right. The first error stops the reading. The placeholder is only remembered in Parsed: its
 * bytes are computed when Parsed::bytes is called.
 */
#include "serial/ByteNotation.h"

#include <algorithm>

namespace ByteNotation {

namespace {

const QString HexPrefix = QStringLiteral("hex:");

int hexDigit(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Takes a trailing "{name}" off body into parsed; a brace that names no checksum is an error,
// so that a typo never goes out as text.
void takeChecksum(QString& body, Parsed& parsed, bool escapable) {
    if (!body.endsWith(u'}'))
        return;
    const qsizetype open = body.lastIndexOf(u'{');
    qsizetype backslashes = 0;
    // In the text form "a\{sum8}" has one backslash, so the brace is text; "a\\{sum8}" has two, an
    // escaped backslash with a real placeholder after it. The hex form has no escapes and skips
    // the count.
    while (escapable && open - backslashes > 0 && body.at(open - backslashes - 1) == u'\\')
        ++backslashes;
    // An odd run of backslashes escapes the brace: it is text.
    if (open < 0 || backslashes % 2 == 1)
        return;
    // For "{sum8}" open is 0 and the size 6, which leaves the 4 characters between the braces.
    // "{}" gives an empty name, which is refused like any unknown one.
    const QStringView name = QStringView(body).sliced(open + 1, body.size() - open - 2);
    const std::optional<Checksum::Kind> kind = Checksum::fromName(name);
    if (!kind) {
        parsed.error = QStringLiteral("\"{%1}\" is no checksum; write {sum8}, {xor8}, "
                                      "{crc16modbus} or {crc16ccitt}, or \\{ for a brace")
                           .arg(name);
        return;
    }
    parsed.checksum = *kind;
    body.truncate(open);
}

void parseHex(QString body, Parsed& parsed) {
    takeChecksum(body, parsed, false);
    if (!parsed.ok())
        return;
    QString digits;
    // Blanks go before the digits are paired, so they may stand anywhere: "0 103" reads as 01 03.
    for (const QChar c : body)
        if (c != u' ' && c != u'\t')
            digits += c;
    if (digits.size() % 2 != 0) {
        parsed.error = QStringLiteral("hex digits go in pairs, one pair a byte");
        return;
    }
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const QChar high = digits.at(i);
        const QChar low = digits.at(i + 1);
        // A wildcard takes the place of a whole byte; half of one, as in "?1", falls through to
        // the error below.
        if (high == u'?' && low == u'?') {
            parsed.items.append(anyByte);
            continue;
        }
        if (hexDigit(high) < 0 || hexDigit(low) < 0) {
            parsed.error = QStringLiteral("\"%1%2\" is not a hex byte").arg(high).arg(low);
            return;
        }
        parsed.items.append(Item(hexDigit(high) * 16 + hexDigit(low)));
    }
}

void parseText(QString body, Parsed& parsed) {
    takeChecksum(body, parsed, true);
    if (!parsed.ok())
        return;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c == u'?' && i + 1 < body.size() && body.at(i + 1) == u'?') {
            parsed.items.append(anyByte);
            ++i;
            continue;
        }
        if (c != u'\\') {
            if (c.unicode() > 0xFF) {
                parsed.error =
                    QStringLiteral("'%1' is not one byte (only Latin-1 characters are)").arg(c);
                return;
            }
            parsed.items.append(Item(c.unicode()));
            continue;
        }
        if (i + 1 >= body.size()) {
            parsed.error = QStringLiteral("a lone backslash ends the text; write \\\\ for one");
            return;
        }
        const QChar next = body.at(i + 1);
        if (next == u'\\' || next == u'?' || next == u'{') {
            parsed.items.append(Item(next.unicode()));
            ++i;
            continue;
        }
        // Both digits must be there, so "\x4" at the end is an error. "\x41" gives 4 * 16 + 1 =
        // 65, and i moves on 3 here and 1 in the loop, past all four characters.
        if (next == u'x' && i + 3 < body.size() && hexDigit(body.at(i + 2)) >= 0 &&
            hexDigit(body.at(i + 3)) >= 0) {
            parsed.items.append(Item(hexDigit(body.at(i + 2)) * 16 + hexDigit(body.at(i + 3))));
            i += 3;
            continue;
        }
        parsed.error = QStringLiteral("\"\\%1\" is no escape; write \\xHH for a byte, \\\\ for a "
                                      "backslash")
                           .arg(next);
        return;
    }
}

} // namespace

// The checksum is computed from out before it is appended, so it covers the items alone. An
// anyByte would come out as the byte 0xFF.
QByteArray Parsed::bytes() const {
    QByteArray out;
    out.reserve(items.size() + Checksum::width(checksum));
    for (const Item item : items)
        out.append(char(item));
    out.append(Checksum::of(checksum, out));
    return out;
}

Parsed parse(const QString& text) {
    Parsed parsed;
    if (text.startsWith(HexPrefix, Qt::CaseInsensitive))
        parseHex(text.mid(HexPrefix.size()), parsed);
    else
        parseText(text, parsed);
    // No half-read items leave a failed parse. A checksum found before the error stays set, so ask
    // ok() first.
    if (!parsed.ok())
        parsed.items.clear();
    return parsed;
}

QString render(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = quint8(bytes[i]);
        const bool repeatedMark = byte == '?' && i + 1 < bytes.size() && bytes[i + 1] == '?';
        // A text that starts like the hex form must still read as text.
        const bool hexLike =
            i == 0 && QLatin1String(bytes.data(), std::min<qsizetype>(4, bytes.size()))
                              .compare(HexPrefix, Qt::CaseInsensitive) == 0;
        // Each brace is escaped so that a closing one at the end can't make it a placeholder. Of a
        // leading "hex:" only the first letter is written as a byte, "\x68ex:", which is enough to
        // keep parse from taking the hex form.
        if (byte == '\\' || byte == '{' || repeatedMark)
            text += u'\\' + QChar(byte);
        else if (byte >= 0x20 && byte < 0x7F && !hexLike)
            text += QChar(byte);
        else
            text +=
                QStringLiteral("\\x") + QString::number(byte, 16).rightJustified(2, u'0').toUpper();
    }
    return text;
}

} // namespace ByteNotation
