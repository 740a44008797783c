/*
 * Checks the Telnet codec on byte arrays alone, without a socket. Received bytes go into decode,
 * which gives back user data, negotiation replies, Com Port answers and, when the peer breaks the
 * protocol, a violation; encode and the static builders make the outgoing side. A codec keeps
 * state between calls, both the options agreed on and a half-received command, so most decoding
 * tests cut the same input at many places and expect the same result. Each such run needs a fresh
 * codec, usually one that negotiated() has already taken through the option exchange.
 */
#include "serial/TelnetCodec.h"
#include "support/TestBytes.h"

#include <QTest>

namespace {

using Codec = TelnetCodec;

// Lets the tables write byte values as plain integers, zeros included, which a string literal
// would end at. Only the low eight bits of a value are kept.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int value : values)
        out += char(value);
    return out;
}

// A codec that went through the negotiation a Com Port server gives.
Codec negotiated() {
    // start must come first: it records what was asked for, so the server's words count as
    // agreement. Afterwards binary and suppress go-ahead are on in both directions and the com
    // port option on the local side. What the codec would send meanwhile is dropped.
    Codec codec;
    (void)codec.start(true);
    (void)codec.decode(
        bytes({Codec::IAC, Codec::DO, 0, Codec::IAC, Codec::WILL, 0, Codec::IAC, Codec::DO, 3,
               Codec::IAC, Codec::WILL, 3, Codec::IAC, Codec::DO, 44}));
    return codec;
}

// Decodes input in pieces cut at the given offsets and joins what came out.
Codec::Decoded decodeInPieces(Codec& codec, const QByteArray& input, QList<qsizetype> cuts) {
    // The cuts must rise and lie within the input, or sliced gets a range it does not allow. The
    // input's size is added as the last cut, so the rest is always decoded. A cut at 0, or two
    // equal ones, feeds an empty piece, which must change nothing. A violation is not carried into
    // the joined result.
    Codec::Decoded all;
    qsizetype from = 0;
    cuts.append(input.size());
    for (const qsizetype cut : cuts) {
        const Codec::Decoded part = codec.decode(QByteArrayView(input).sliced(from, cut - from));
        all.data += part.data;
        all.reply += part.reply;
        all.answers += part.answers;
        from = cut;
    }
    return all;
}

} // namespace

// QTest runs each slot once per row of the slot with the same name and _data, where there is one.
class TestTelnetCodec : public QObject {
    Q_OBJECT

private slots:
    void encodeEachByte_data();
    void encodeEachByte();
    void allBytesRoundTripAtEverySplit();
    void doubledIac_data();
    void doubledIac();
    void subnegotiationSplitAtEveryOffset();
    void subnegotiationBound_data();
    void subnegotiationBound();
    void negotiation_data();
    void negotiation();
    void startAsksForTheOptions_data();
    void startAsksForTheOptions();
    void comPortRefusal();
    void commands_data();
    void commands();
    void answers_data();
    void answers();
    void signatureRequestFromServer();
    void crNulOutsideBinary_data();
    void crNulOutsideBinary();
    void dataCarried_data();
    void dataCarried();
};

void TestTelnetCodec::encodeEachByte_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("expected");
    for (int value = 0; value < 256; ++value) {
        for (const bool binary : {true, false}) {
            QByteArray expected(1, char(value));
            // 255 is the Telnet escape byte and is doubled in both modes. A carriage return gets a
            // NUL after it only outside binary mode: 13 becomes 13 0 there and stays 13 in binary.
            if (value == 255 || (value == '\r' && !binary))
                expected += char(value == 255 ? 255 : 0);
            QTest::addRow("%d %s", value, binary ? "binary" : "nvt") << value << binary << expected;
        }
    }
}

void TestTelnetCodec::encodeEachByte() {
    QFETCH(int, value);
    QFETCH(bool, binary);
    QFETCH(QByteArray, expected);
    // A new codec has no option on, so it stands for the non-binary case.
    Codec codec = binary ? negotiated() : Codec();
    QCOMPARE(codec.localEnabled(Codec::optionBinary), binary);
    QCOMPARE(codec.encode(QByteArray(1, char(value))), expected);
}

void TestTelnetCodec::allBytesRoundTripAtEverySplit() {
    const QByteArray data = allByteValues() + allByteValues();
    Codec sender = negotiated();
    const QByteArray wire = sender.encode(data);
    // The data holds the byte 255 twice, and in binary mode only that byte grows, hence two bytes
    // more on the wire.
    QCOMPARE(wire.size(), data.size() + 2);
    // Both ends are included, so one cut comes before the first byte and one after the last. Among
    // the others are cuts between the two halves of a doubled 255.
    for (qsizetype cut = 0; cut <= wire.size(); ++cut) {
        Codec receiver = negotiated();
        const Codec::Decoded got = decodeInPieces(receiver, wire, {cut});
        QCOMPARE(got.data, data);
        QVERIFY(got.reply.isEmpty());
        QVERIFY(got.answers.isEmpty());
    }
}

void TestTelnetCodec::doubledIac_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("one") << bytes({255, 255}) << bytes({255});
    QTest::newRow("two") << bytes({255, 255, 255, 255}) << bytes({255, 255});
    QTest::newRow("between data") << bytes({1, 255, 255, 2}) << bytes({1, 255, 2});
    // 241 (no operation) and 249 (go-ahead) are two-byte commands. They vanish from the data and
    // must not disturb an escape that follows.
    QTest::newRow("with nop") << bytes({255, 241, 255, 255}) << bytes({255});
    QTest::newRow("with go-ahead") << bytes({7, 255, 249, 8}) << bytes({7, 8});
}

void TestTelnetCodec::doubledIac() {
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, data);
    for (qsizetype cut = 0; cut <= wire.size(); ++cut) {
        Codec codec = negotiated();
        QCOMPARE(decodeInPieces(codec, wire, {cut}).data, data);
    }
    Codec byteByByte = negotiated();
    // One cut after every byte but the last, whose cut the helper adds, so that each call to
    // decode gets a single byte.
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < wire.size(); ++i)
        everyByte.append(i);
    QCOMPARE(decodeInPieces(byteByByte, wire, everyByte).data, data);
}

void TestTelnetCodec::subnegotiationSplitAtEveryOffset() {
    // The server's answer of 65535 baud carries two IAC bytes, escaped inside the
    // subnegotiation; data and other options' subnegotiations sit around it.
    const QByteArray wire =
        bytes({'a', 255, 255}) + bytes({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240}) +
        bytes({'b', 255, 250, 24, 0, 'x', 'y', 255, 240, 'c'}) + bytes({255, 250, 44, 100}) +
        "ser2net 4" + bytes({255, 240}) + bytes({255, 250, 44, 105, 3, 255, 240, 'd'});
    // The subnegotiation of option 24 leaves no trace here: it is neither an answer nor data. The
    // codes are as on the wire, with the server's offset of 100 still in them.
    const QList<Codec::ComPortAnswer> answers{
        {101, bytes({0, 0, 255, 255})}, {100, "ser2net 4"}, {105, bytes({3})}};
    const QByteArray data = bytes({'a', 255, 'b', 'c', 'd'});
    for (qsizetype first = 0; first <= wire.size(); ++first) {
        // The first cut takes every offset, the second moves on in steps of 7 to keep the number
        // of runs down. Starting at first keeps the cuts in rising order.
        for (qsizetype second = first; second <= wire.size(); second += 7) {
            Codec codec = negotiated();
            const Codec::Decoded got = decodeInPieces(codec, wire, {first, second});
            QCOMPARE(got.data, data);
            QCOMPARE(got.answers, answers);
            QCOMPARE(got.answers.first().baudRate(), 65535u);
        }
    }
}

void TestTelnetCodec::subnegotiationBound_data() {
    QTest::addColumn<qsizetype>("plain");
    QTest::addColumn<qsizetype>("escaped");
    QTest::addColumn<bool>("violation");
    const qsizetype bound = Codec::maxSubnegotiation;
    // The code byte (100) counts towards the bound, so a value of bound - 1 bytes just fits.
    QTest::newRow("at the bound") << bound - 1 << qsizetype(0) << false;
    // An escaped pair counts as the one byte it stands for: 4093 plain bytes, 2 pairs and the code
    // make 4096, although more bytes than that cross the wire.
    QTest::newRow("at the bound, IAC escaped") << bound - 3 << qsizetype(2) << false;
    QTest::newRow("one past the bound") << bound << qsizetype(0) << true;
    QTest::newRow("one past the bound, IAC escaped") << bound - 2 << qsizetype(2) << true;
    // Far beyond the bound, in a single call to decode.
    QTest::newRow("never ending") << qsizetype(10 * 1024 * 1024) << qsizetype(0) << true;
}

// A subnegotiation up to the bound is taken whole; a longer one breaks the protocol, and the
// codec keeps none of it.
void TestTelnetCodec::subnegotiationBound() {
    QFETCH(qsizetype, plain);
    QFETCH(qsizetype, escaped);
    QFETCH(bool, violation);
    Codec codec = negotiated();
    QByteArray value(plain, 'x');
    for (qsizetype i = 0; i < escaped; ++i)
        value += bytes({255, 255});
    const QByteArray wire = bytes({255, 250, 44, 100}) + value + bytes({255, 240}) + "after";
    const Codec::Decoded got = codec.decode(wire);
    QCOMPARE(got.violation.isEmpty(), !violation);
    if (violation) {
        QVERIFY2(got.violation.contains(u"longer than 4096 bytes"), qPrintable(got.violation));
        QVERIFY(got.answers.isEmpty());
        // After a violation nothing is promised about the bytes that follow, so "after" is not
        // looked for.
        return;
    }
    QCOMPARE(got.answers.size(), 1);
    QCOMPARE(got.answers.first().value.size(), plain + escaped);
    // The data behind the closing IAC SE still comes through.
    QCOMPARE(got.data, QByteArray("after"));
}

void TestTelnetCodec::negotiation_data() {
    QTest::addColumn<bool>("started");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("localOn");
    QTest::addColumn<int>("remoteOn");

    // localOn and remoteOn name the one option expected to be on for that side, and -1 matches no
    // option. DO and DONT (253, 254) from the server concern the local side, WILL and WONT (251,
    // 252) the remote one.
    const int none = -1;
    // start already offered option 44, so this DO is the answer to it. Replying again could set
    // both ends answering each other without end.
    QTest::newRow("server takes the com port")
        << true << bytes({255, 253, 44}) << QByteArray() << 44 << none;
    QTest::newRow("server agrees to binary")
        << true << bytes({255, 251, 0}) << QByteArray() << none << 0;
    QTest::newRow("server asks for binary")
        << true << bytes({255, 253, 0}) << QByteArray() << 0 << none;
    QTest::newRow("echo offered, refused")
        << true << bytes({255, 251, 1}) << bytes({255, 254, 1}) << none << none;
    QTest::newRow("echo asked for, refused")
        << true << bytes({255, 253, 1}) << bytes({255, 252, 1}) << none << none;
    QTest::newRow("terminal type refused")
        << true << bytes({255, 253, 24}) << bytes({255, 252, 24}) << none << none;
    // The option is off already, and a request that changes nothing gets no reply.
    QTest::newRow("dont echo when not echoing")
        << true << bytes({255, 254, 1}) << QByteArray() << none << none;
    QTest::newRow("binary twice, answered once")
        << true << bytes({255, 251, 0, 255, 251, 0}) << QByteArray() << none << 0;
    // WILL 0 answers the request made at start and needs no reply. WONT 0 then turns off an option
    // that was on, which is a change and is confirmed with DONT 0.
    QTest::newRow("binary turned off after on")
        << true << bytes({255, 251, 0, 255, 252, 0}) << bytes({255, 254, 0}) << none << none;
    QTest::newRow("binary refused while asked")
        << true << bytes({255, 252, 0}) << QByteArray() << none << none;
    // Without start nothing was asked for, so the same WILL 0 is now the server's offer and has to
    // be accepted with DO 0.
    QTest::newRow("unasked binary accepted")
        << false << bytes({255, 251, 0}) << bytes({255, 253, 0}) << none << 0;
    QTest::newRow("unasked do sga accepted")
        << false << bytes({255, 253, 3}) << bytes({255, 251, 3}) << 3 << none;
    // The com port option is wanted on the local side only, so the server's offer to act as the
    // client is turned down.
    QTest::newRow("server offers com port, refused")
        << true << bytes({255, 251, 44}) << bytes({255, 254, 44}) << none << none;
    QTest::newRow("negotiation split")
        << true << bytes({255}) + bytes({251}) + bytes({1}) << bytes({255, 254, 1}) << none << none;
}

void TestTelnetCodec::negotiation() {
    QFETCH(bool, started);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, reply);
    QFETCH(int, localOn);
    QFETCH(int, remoteOn);
    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        Codec codec;
        if (started)
            (void)codec.start(true);
        const Codec::Decoded got = decodeInPieces(codec, input, {cut});
        QCOMPARE(got.reply, reply);
        QVERIFY(got.data.isEmpty());
        // Checks the expected option and also that the other four stayed off, in each direction.
        for (const int option : {0, 1, 3, 24, 44}) {
            QCOMPARE(codec.localEnabled(option), option == localOn);
            QCOMPARE(codec.remoteEnabled(option), option == remoteOn);
        }
        QVERIFY(!codec.comPortRefused());
    }
}

void TestTelnetCodec::startAsksForTheOptions_data() {
    QTest::addColumn<bool>("comPort");
    QTest::addColumn<QByteArray>("expected");
    // WILL and DO for binary, then WILL and DO for suppress go-ahead. The com port adds only a
    // WILL, since just this side takes the client's part.
    const QByteArray common = bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3});
    QTest::newRow("rfc2217") << true << common + bytes({255, 251, 44});
    QTest::newRow("telnet only") << false << common;
}

void TestTelnetCodec::startAsksForTheOptions() {
    QFETCH(bool, comPort);
    QFETCH(QByteArray, expected);
    Codec codec;
    QCOMPARE(codec.start(comPort), expected);
}

void TestTelnetCodec::comPortRefusal() {
    Codec codec;
    (void)codec.start(true);
    // DONT 44 as the answer to the offer: the option never was on, so there is nothing to confirm.
    const Codec::Decoded got = codec.decode(bytes({255, 254, 44}));
    QVERIFY(got.reply.isEmpty());
    QVERIFY(codec.comPortRefused());
    QVERIFY(!codec.localEnabled(Codec::optionComPort));

    Codec taken = negotiated();
    QVERIFY(!taken.comPortRefused());
    // The server withdraws an option it had agreed to. That is a change of state, so WONT 44
    // confirms it, and it counts as a refusal all the same.
    QCOMPARE(taken.decode(bytes({255, 254, 44})).reply, bytes({255, 252, 44}));
    QVERIFY(taken.comPortRefused());
}

void TestTelnetCodec::commands_data() {
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");
    // Frames the body without escaping it, so a row has to write a 255 in its value as two.
    const auto sb = [](std::initializer_list<int> body) {
        return bytes({255, 250, 44}) + bytes(body) + bytes({255, 240});
    };
    // The rate goes out as four bytes, highest first: 9600 is 0x2580, so 00 00 25 80.
    QTest::newRow("9600 baud") << Codec::setBaudRate(9600) << sb({1, 0, 0, 0x25, 0x80});
    QTest::newRow("115200 baud") << Codec::setBaudRate(115200) << sb({1, 0, 1, 0xC2, 0x00});
    // 0xFF00FFFF has three bytes of 255, and each is doubled: four value bytes become seven on the
    // wire.
    QTest::newRow("baud with IAC bytes")
        << Codec::setBaudRate(0xFF00FFFFu) << sb({1, 255, 255, 0, 255, 255, 255, 255});
    QTest::newRow("7 data bits") << Codec::setDataSize(7) << sb({2, 7});
    QTest::newRow("even parity") << Codec::setParity(Codec::Parity::Even) << sb({3, 3});
    QTest::newRow("space parity") << Codec::setParity(Codec::Parity::Space) << sb({3, 5});
    // The code for one and a half stop bits is 3, because 2 stands for two.
    QTest::newRow("1.5 stop bits") << Codec::setStopSize(Codec::StopSize::OneAndHalf) << sb({4, 3});
    QTest::newRow("no flow control")
        << Codec::setControl(Codec::Control::NoFlowControl) << sb({5, 1});
    QTest::newRow("xon/xoff") << Codec::setControl(Codec::Control::XonXoffFlowControl)
                              << sb({5, 2});
    QTest::newRow("rts/cts") << Codec::setControl(Codec::Control::HardwareFlowControl)
                             << sb({5, 3});
    QTest::newRow("dtr on") << Codec::setControl(Codec::Control::DtrOn) << sb({5, 8});
    QTest::newRow("rts on") << Codec::setControl(Codec::Control::RtsOn) << sb({5, 11});
    QTest::newRow("signature request") << Codec::signature() << sb({0});
    QTest::newRow("suspend") << Codec::comPort(Codec::ComPortCommand::FlowControlSuspend)
                             << sb({8});
    QTest::newRow("resume") << Codec::comPort(Codec::ComPortCommand::FlowControlResume) << sb({9});
}

void TestTelnetCodec::commands() {
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built, expected);
}

void TestTelnetCodec::answers_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("command");
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<int>("byteValue");
    QTest::addColumn<QByteArray>("value");
    // Does no escaping, as in commands_data.
    const auto sb = [](const QByteArray& body) {
        return bytes({255, 250, 44}) + body + bytes({255, 240});
    };
    // command() takes the offset off, so 101 gives 1. The four-byte value reads as a rate, and
    // byteValue() gives -1 because the value is not a single byte.
    QTest::newRow("baud 115200") << sb(bytes({101, 0, 1, 0xC2, 0})) << 1 << 115200u << -1
                                 << bytes({0, 1, 0xC2, 0});
    QTest::newRow("baud 4800 for another")
        << sb(bytes({101, 0, 0, 0x12, 0xC0})) << 1 << 4800u << -1 << bytes({0, 0, 0x12, 0xC0});
    QTest::newRow("data size") << sb(bytes({102, 7})) << 2 << 0u << 7 << bytes({7});
    QTest::newRow("parity") << sb(bytes({103, 2})) << 3 << 0u << 2 << bytes({2});
    QTest::newRow("stop size") << sb(bytes({104, 3})) << 4 << 0u << 3 << bytes({3});
    QTest::newRow("control") << sb(bytes({105, 3})) << 5 << 0u << 3 << bytes({3});
    // The doubled 255 is one byte once decoded, so byteValue() gives 255 and not -1.
    QTest::newRow("control with IAC value")
        << sb(bytes({105, 255, 255})) << 5 << 0u << 255 << bytes({255});
    QTest::newRow("modem state") << sb(bytes({107, 0})) << 7 << 0u << 0 << bytes({0});
    // Without a value byteValue() gives -1, which keeps it apart from a value of 0 as in the
    // "modem state" row.
    QTest::newRow("suspend") << sb(bytes({108})) << 8 << 0u << -1 << QByteArray();
    QTest::newRow("resume") << sb(bytes({109})) << 9 << 0u << -1 << QByteArray();
    QTest::newRow("signature") << sb(bytes({100}) + "ser2net") << 0 << 0u << -1
                               << QByteArray("ser2net");
    // A code without the server's offset still comes out as an answer with its value, but
    // command() gives -1, so it cannot be taken for the reply to a request.
    QTest::newRow("client code from server") << sb(bytes({5, 1})) << -1 << 0u << 1 << bytes({1});
}

void TestTelnetCodec::answers() {
    QFETCH(QByteArray, wire);
    QFETCH(int, command);
    QFETCH(quint32, baud);
    QFETCH(int, byteValue);
    QFETCH(QByteArray, value);
    Codec codec = negotiated();
    const Codec::Decoded got = codec.decode(wire);
    QCOMPARE(got.answers.size(), 1);
    QCOMPARE(got.answers.first().command(), command);
    QCOMPARE(got.answers.first().baudRate(), baud);
    QCOMPARE(got.answers.first().byteValue(), byteValue);
    QCOMPARE(got.answers.first().value, value);
    QVERIFY(got.data.isEmpty());
}

void TestTelnetCodec::signatureRequestFromServer() {
    Codec codec = negotiated();
    // Code 100 with no value asks for this side's signature; with text it is the server's own, as
    // in the "signature" row above. The codec answers the request itself, so the caller sees no
    // answer, only the reply to send.
    const Codec::Decoded got = codec.decode(bytes({255, 250, 44, 100, 255, 240, 'z'}));
    QVERIFY(got.answers.isEmpty());
    QCOMPARE(got.data, QByteArray("z"));
    QCOMPARE(got.reply, Codec::signature(Codec::clientSignature));
}

void TestTelnetCodec::crNulOutsideBinary_data() {
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("data");
    // Outside binary mode a NUL straight after a carriage return is padding and is dropped. A line
    // feed there stays, as does a NUL that follows something else.
    QTest::newRow("nvt cr nul") << false << bytes({'a', 13, 0, 'b'}) << bytes({'a', 13, 'b'});
    QTest::newRow("nvt cr lf") << false << bytes({13, 10}) << bytes({13, 10});
    QTest::newRow("nvt lone nul") << false << bytes({0, 0}) << bytes({0, 0});
    // In binary mode the NUL is data.
    QTest::newRow("binary cr nul") << true << bytes({13, 0}) << bytes({13, 0});
}

void TestTelnetCodec::crNulOutsideBinary() {
    QFETCH(bool, binary);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, data);
    // With the cut between the carriage return and the NUL, the codec has to remember the first
    // across calls to drop the second.
    for (qsizetype cut = 0; cut <= wire.size(); ++cut) {
        Codec codec = binary ? negotiated() : Codec();
        QCOMPARE(decodeInPieces(codec, wire, {cut}).data, data);
    }
}

void TestTelnetCodec::dataCarried_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("encodedCount");
    QTest::addColumn<int>("carried");
    QTest::newRow("nothing sent") << QByteArray("abc") << 0 << 0;
    QTest::newRow("all sent") << QByteArray("abc") << 3 << 3;
    // The three bytes encode to 1 255 255 2. With two of those sent, the pair is only half out, so
    // just the first data byte counts as carried; a third sent byte completes the pair and makes
    // it two.
    QTest::newRow("half of an IAC pair") << bytes({1, 255, 2}) << 2 << 1;
    QTest::newRow("whole IAC pair") << bytes({1, 255, 2}) << 3 << 2;
    QTest::newRow("all with IAC") << bytes({1, 255, 2}) << 4 << 3;
}

void TestTelnetCodec::dataCarried() {
    QFETCH(QByteArray, data);
    QFETCH(int, encodedCount);
    QFETCH(int, carried);
    const Codec codec = negotiated();
    QCOMPARE(codec.dataCarried(data, encodedCount), qsizetype(carried));
    // In binary mode the encoded size exceeds the data's by one for each 255, which is where the 4
    // in the "all with IAC" row comes from.
    QCOMPARE(codec.encode(data).size(), data.size() + data.count(char(255)));
}

QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "tst_telnetcodec.moc"
