/*
 * Checks the text notation for bytes in both directions. Parsing must give a list of items, each a
 * byte value or the wildcard, together with a checksum kind kept apart from them; a text it
 * refuses must give a reason and no items. Rendering must give text that parses back to the same
 * bytes. Qt Test runs each slot that has a partner ending in _data once per row of that table, and
 * QFETCH picks up the columns by name, so column names and variable names have to agree.
 */
#include "serial/ByteNotation.h"

#include <QRandomGenerator>
#include <QTest>

using ByteNotation::anyByte;
using ByteNotation::Item;

class tst_ByteNotation : public QObject {
    Q_OBJECT

private slots:
    void parses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<int>("checksum");

        // The kind crosses the table as an int, so parses() casts the parsed kind the same way
        // before comparing.
        const int none = int(Checksum::Kind::None);
        QTest::newRow("plain text") << "AT" << QList<Item>{'A', 'T'} << none;
        // The doubled backslashes are C++ escaping; the parser sees \x00A\xFF. An escape takes
        // exactly two hex digits, so the A after 00 is a letter of its own although it is a hex
        // digit too.
        QTest::newRow("send string escapes") << "\\x00A\\xFF" << QList<Item>{0, 'A', 255} << none;
        QTest::newRow("lower-case escape") << "\\x0d\\x0a" << QList<Item>{13, 10} << none;
        QTest::newRow("escaped marks") << "\\\\\\?\\{" << QList<Item>{'\\', '?', '{'} << none;
        // One question mark is plain text; two in a row make the wildcard, as the next row shows.
        QTest::newRow("a lone question mark") << "OK?" << QList<Item>{'O', 'K', '?'} << none;
        QTest::newRow("wildcards in text") << "R??\\x0D" << QList<Item>{'R', anyByte, 13} << none;
        QTest::newRow("hex") << "hex: 01 03 ?? ?? 00 02"
                             << QList<Item>{1, 3, anyByte, anyByte, 0, 2} << none;
        QTest::newRow("hex run together")
            << "HEX:0103c40b" << QList<Item>{1, 3, 0xC4, 0x0B} << none;
        // The mark in braces adds nothing to the items. It sets the kind, and the checksum bytes
        // appear when bytes() is called.
        QTest::newRow("hex with crc")
            << "hex: 01 03 00 0A 00 02 {crc16modbus}" << QList<Item>{1, 3, 0, 10, 0, 2}
            << int(Checksum::Kind::Crc16Modbus);
        QTest::newRow("text with sum")
            << "\\x02DATA\\x03{SUM8}" << QList<Item>{2, 'D', 'A', 'T', 'A', 3}
            << int(Checksum::Kind::Sum8);
        QTest::newRow("escaped brace is text")
            << "\\{xor8}" << QList<Item>{'{', 'x', 'o', 'r', '8', '}'} << none;
        // The parser sees a\\{xor8}. The two backslashes pair up into one literal backslash, which
        // leaves the brace unescaped, so it opens a checksum. In the row above a single backslash
        // belongs to the brace instead.
        QTest::newRow("backslash then checksum")
            << "a\\\\{xor8}" << QList<Item>{'a', '\\'} << int(Checksum::Kind::Xor8);
        QTest::newRow("latin-1") << QString(QChar(0xE9)) << QList<Item>{0xE9} << none;
    }
    void parses() {
        QFETCH(QString, text);
        QFETCH(QList<Item>, items);
        QFETCH(int, checksum);
        const ByteNotation::Parsed parsed = ByteNotation::parse(text);
        // Checked before the items, so that a failure prints the parser's own reason.
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        QCOMPARE(parsed.items, items);
        QCOMPARE(int(parsed.checksum), checksum);
    }

    void refuses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");

        QTest::newRow("odd hex") << "hex: 01 0"
                                 << "pairs";
        QTest::newRow("not hex") << "hex: 0G"
                                 << "\"0G\" is not a hex byte";
        QTest::newRow("lone backslash") << "AT\\"
                                        << "lone backslash";
        QTest::newRow("unknown escape") << "\\n"
                                        << "\"\\n\" is no escape";
        QTest::newRow("short escape") << "\\x4"
                                      << "no escape";
        QTest::newRow("unknown checksum") << "hex: 01 {crc32}"
                                          << "\"{crc32}\" is no checksum";
        QTest::newRow("beyond latin-1") << QString(QChar(0x20AC)) << "not one byte";
    }
    void refuses() {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const ByteNotation::Parsed parsed = ByteNotation::parse(text);
        QVERIFY(!parsed.ok());
        // The table holds a fragment of the message, so the wording around it may change without
        // breaking the row.
        QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
        // A refusal must not leave a partial result: "hex: 01 {crc32}" has a good byte before the
        // bad mark, and even that is dropped.
        QVERIFY(parsed.items.isEmpty());
    }

    void bytesAppendTheChecksum() {
        const ByteNotation::Parsed parsed =
            ByteNotation::parse(QStringLiteral("hex: 01 03 00 00 00 02 {crc16modbus}"));
        // The CRC goes out low byte first, so C4 0B at the end stands for the value 0x0BC4.
        QCOMPARE(parsed.bytes(), QByteArray::fromHex("010300000002C40B"));
    }

    // Every byte value, and text that looks like the notation's own marks, reads back the same.
    void renderReadsBack_data() {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray all;
        for (int value = 0; value < 256; ++value)
            all.append(char(value));
        QTest::newRow("all byte values") << all;
        // Unless render escapes them, these bytes would come back as a wildcard, an escape and a
        // checksum mark.
        QTest::newRow("marks") << QByteArray("??\\x00{sum8}\\");
        // Left as it is, this text would be read as the single byte 0x01.
        QTest::newRow("looks like hex") << QByteArray("hex: 01");
        QTest::newRow("three marks") << QByteArray("???");
        QByteArray random(4096, Qt::Uninitialized);
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        QRandomGenerator generator(23);
        for (char& c : random)
            c = char(generator.bounded(256));
        QTest::newRow("random") << random;
    }
    void renderReadsBack() {
        QFETCH(QByteArray, bytes);
        const ByteNotation::Parsed parsed = ByteNotation::parse(ByteNotation::render(bytes));
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        QVERIFY(!parsed.hasWildcard());
        QCOMPARE(parsed.bytes(), bytes);
    }

    void renderShowsBytesAsTheSendStringDoes() {
        // The length is passed because the array starts with a zero byte, where a constructor
        // looking for the terminator would stop.
        QCOMPARE(ByteNotation::render(QByteArray("\0AT\r\xFF", 5)),
                 QStringLiteral("\\x00AT\\x0D\\xFF"));
    }
};

QTEST_APPLESS_MAIN(tst_ByteNotation)
#include "tst_bytenotation.moc"
