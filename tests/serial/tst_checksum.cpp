/*
 * Checks the checksums against known results, given as the bytes that go on the line, so byte
 * order is tested along with the value. The table also ties the announced width to the number of
 * bytes returned. Two further tests cover a property of the Modbus CRC over a long frame and the
 * lookup of kinds by name.
 */
#include "serial/Checksum.h"

#include <QTest>

class tst_Checksum : public QObject {
    Q_OBJECT

private slots:
    void knownVectors_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");

        const auto modbus = int(Checksum::Kind::Crc16Modbus);
        const auto ccitt = int(Checksum::Kind::Crc16Ccitt);
        QTest::newRow("modbus read 10")
            << modbus << QByteArray::fromHex("0103000A0002") << QByteArray::fromHex("E409");
        QTest::newRow("modbus read 0")
            << modbus << QByteArray::fromHex("010300000002") << QByteArray::fromHex("C40B");
        // The catalogue's check value over "123456789": 0x4B37, sent low byte first.
        QTest::newRow("modbus check")
            << modbus << QByteArray("123456789") << QByteArray::fromHex("374B");
        // CRC-16/CCITT-FALSE's check value 0x29B1, sent high byte first.
        QTest::newRow("ccitt check")
            << ccitt << QByteArray("123456789") << QByteArray::fromHex("29B1");
        // With no input the CRC stays at its starting value, 0xFFFF.
        QTest::newRow("ccitt empty") << ccitt << QByteArray() << QByteArray::fromHex("FFFF");
        // FF + 02 + 03 is 0x104, of which the low eight bits, 04, are kept.
        QTest::newRow("sum8 wraps") << int(Checksum::Kind::Sum8) << QByteArray::fromHex("FF0203")
                                    << QByteArray::fromHex("04");
        // The digits' codes 0x31 to 0x39 add up to 477, or 0x1DD, which leaves DD.
        QTest::newRow("sum8 check")
            << int(Checksum::Kind::Sum8) << QByteArray("123456789") << QByteArray::fromHex("DD");
        // Step by step: 01 xor 03 is 02, xor 0A is 08, xor 02 is 0A; the zero bytes change
        // nothing.
        QTest::newRow("xor8") << int(Checksum::Kind::Xor8) << QByteArray::fromHex("0103000A0002")
                              << QByteArray::fromHex("0A");
        // No checksum means an empty result, and so a width of 0.
        QTest::newRow("none") << int(Checksum::Kind::None) << QByteArray("abc") << QByteArray();
    }
    void knownVectors() {
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QCOMPARE(Checksum::of(Checksum::Kind(kind), bytes), expected);
        // The width must agree with what of() really returns, or code that reserves room by width
        // would cut frames in the wrong place.
        QCOMPARE(Checksum::width(Checksum::Kind(kind)), expected.size());
    }

    // A frame with its CRC appended has the residue 0 under the Modbus CRC, for every byte value.
    void modbusResidueOverAllBytes() {
        QByteArray frame;
        for (int value = 0; value < 256; ++value)
            frame.append(char(value));
        // The order of the two appended bytes matters: low byte first cancels the CRC register to
        // 0, while swapped bytes would in general leave a remainder.
        frame += Checksum::of(Checksum::Kind::Crc16Modbus, frame);
        QCOMPARE(Checksum::crc16Modbus(frame), quint16(0));
    }

    void namesReadBack() {
        // Names are looked up in upper case to show that case does not count. None is left out of
        // the list.
        for (const Checksum::Kind kind : {Checksum::Kind::Sum8, Checksum::Kind::Xor8,
                                          Checksum::Kind::Crc16Modbus, Checksum::Kind::Crc16Ccitt})
            QCOMPARE(Checksum::fromName(Checksum::name(kind).toUpper()), kind);
        // An unknown name gives no value at all rather than falling back to the kind None.
        QCOMPARE(Checksum::fromName(u"crc32"), std::nullopt);
    }
};

QTEST_APPLESS_MAIN(tst_Checksum)
#include "tst_checksum.moc"
