/*
 * Checks two ways of learning what happened on a serial line: marks embedded in the received
 * bytes, and modem lines and counters sampled from the driver. The decoder tests feed raw reads to
 * one ParmrkDecoder per row, since a mark may begin in one read and end in a later one, and
 * compare the cleaned data and the placed events. The watch tests give LineWatch a starting look
 * and then a second one, and compare the reported changes as text. Events of both sorts share
 * LineEventKind, and the last test sums them by kind.
 */
#include "serial/LineState.h"

#include <QTest>

// QFETCH and the test tables carry values through QVariant, which needs these types known to the
// meta-type system.
Q_DECLARE_METATYPE(ModemLines)
Q_DECLARE_METATYPE(LineCounters)

// The tty's marks undone and the driver's looks turned into changes.
class TestLineState : public QObject {
    Q_OBJECT

private:
    // "offset:kind[:byte]" for each event, so that a table row reads as the stream does.
    static QStringList placed(const std::vector<ParmrkDecoder::Placed>& events) {
        // Indexed by the numeric value of the event kind, so the order here must follow the
        // enumeration; a sixth kind would read past the end of the array.
        static const char* const kinds[] = {"break", "framing", "parity", "overrun", "marked"};
        QStringList out;
        for (const ParmrkDecoder::Placed& p : events) {
            QString text =
                QStringLiteral("%1:%2").arg(p.offset).arg(QLatin1String(kinds[int(p.event.kind)]));
            // A BREAK has no byte and stays "1:break", while a marked 0x42 at offset 1 becomes
            // "1:marked:42". Padding to two digits keeps small values the same width.
            if (p.event.byte)
                text += QStringLiteral(":%1").arg(*p.event.byte, 2, 16, QLatin1Char('0'));
            out << text;
        }
        return out;
    }

private slots:
    // On the wire FF FF stands for one real 0xFF, FF 00 x for a byte x received with an error, and
    // FF 00 00 for a BREAK. A marked byte stays in the data and its event points at it; a BREAK
    // adds no data, so its offset is that of the next byte. In 41 FF 00 00 42 the data is 41 42
    // and the BREAK sits at 1, where 42 lands.
    void marksUndone_data() {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("events");
        const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
        QTest::newRow("plain bytes")
            << QList<QByteArray>{hex("410d0a")} << hex("410d0a") << QStringList{};
        QTest::newRow("a real 0xFF")
            << QList<QByteArray>{hex("41ffff42")} << hex("41ff42") << QStringList{};
        QTest::newRow("0xFF twice, real")
            << QList<QByteArray>{hex("ffffffff")} << hex("ffff") << QStringList{};
        QTest::newRow("marked byte")
            << QList<QByteArray>{hex("41ff004243")} << hex("414243") << QStringList{"1:marked:42"};
        QTest::newRow("marked 0xFF")
            << QList<QByteArray>{hex("ff00ff")} << hex("ff") << QStringList{"0:marked:ff"};
        QTest::newRow("BREAK") << QList<QByteArray>{hex("41ff000042")} << hex("4142")
                               << QStringList{"1:break"};
        // The pairs must be taken from the left: FF 00 00 is used up as the BREAK before FF FF is
        // read as one real 0xFF.
        QTest::newRow("BREAK first, then a real 0xFF")
            << QList<QByteArray>{hex("ff0000ffff")} << hex("ff") << QStringList{"0:break"};
        QTest::newRow("0xFF split from its double")
            << QList<QByteArray>{hex("41ff"), hex("ff42")} << hex("41ff42") << QStringList{};
        // The decoder must remember both held bytes, FF and 00, to know that 58 in the next read
        // is the marked byte and not plain data.
        QTest::newRow("mark split after 0x00")
            << QList<QByteArray>{hex("ff00"), hex("58")} << hex("58") << QStringList{"0:marked:58"};
        QTest::newRow("BREAK split in three") << QList<QByteArray>{hex("ff"), hex("00"), hex("00")}
                                              << QByteArray() << QStringList{"0:break"};
        QTest::newRow("two marks in a row") << QList<QByteArray>{hex("ff0061ff0062")} << hex("6162")
                                            << QStringList{"0:marked:61", "1:marked:62"};
    }
    void marksUndone() {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, events);
        // One decoder serves all reads of a row, because the unfinished start of a mark lives in
        // it between calls.
        ParmrkDecoder decoder;
        QByteArray got;
        QStringList seen;
        for (const QByteArray& read : reads) {
            const ParmrkDecoder::Decoded decoded = decoder.decode(read);
            std::vector<ParmrkDecoder::Placed> shifted = decoded.events;
            // Offsets count from the start of the data of one decode call, so they are moved by
            // what earlier reads gave. This has to come before the data is appended: for FF 00 61
            // FF 00 62 split in two, the second event is at 0 in its own read and at 1 overall.
            for (ParmrkDecoder::Placed& p : shifted)
                p.offset += got.size();
            seen << placed(shifted);
            got += decoded.data;
        }
        QCOMPARE(got, data);
        QCOMPARE(seen, events);
        // Each row ends on a complete mark, so nothing may be left held back.
        QVERIFY(decoder.flush().isEmpty());
    }

    // Every value, each 0xFF doubled as the tty sends it, comes out as it went in.
    void allByteValuesExact() {
        // Three rounds give 768 bytes sent and 771 marked. Where rounds meet, the stream holds FF
        // FF 00 01, and the second FF with the 00 after it must not be taken for a mark.
        QByteArray sent;
        QByteArray marked;
        for (int round = 0; round < 3; ++round)
            for (int value = 0; value < 256; ++value) {
                sent += char(value);
                marked += char(value);
                if (value == 0xFF)
                    marked += char(value);
            }
        ParmrkDecoder decoder;
        QByteArray got;
        // In odd-sized reads, so that marks fall across their ends.
        for (qsizetype at = 0; at < marked.size(); at += 7) {
            // The doubled 0xFF of the third round lies at 769 and 770. The read starting at 763
            // ends with the first of them and the last read, one byte long, brings the other, so
            // this pair is joined across two calls.
            const ParmrkDecoder::Decoded decoded = decoder.decode(marked.mid(at, 7));
            QVERIFY(decoded.events.empty());
            got += decoded.data;
        }
        QCOMPARE(got, sent);
    }

    void unfinishedMarkFlushedAsItCame_data() {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("lone 0xFF")
            << QByteArray::fromHex("41ff") << QByteArray("A") << QByteArray::fromHex("ff");
        QTest::newRow("0xFF 0x00")
            << QByteArray::fromHex("41ff00") << QByteArray("A") << QByteArray::fromHex("ff00");
    }
    // A decode holds back an incomplete mark and gives just the bytes before it. The flush then
    // returns the held bytes raw, and the decoder must be usable again, which the plain "B"
    // afterwards shows.
    void unfinishedMarkFlushedAsItCame() {
        QFETCH(QByteArray, read);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, rest);
        ParmrkDecoder decoder;
        QCOMPARE(decoder.decode(read).data, data);
        QCOMPARE(decoder.flush(), rest);
        QCOMPARE(decoder.decode(QByteArray("B")).data, QByteArray("B"));
    }

    void transitions_data() {
        QTest::addColumn<ModemLines>("before");
        QTest::addColumn<LineCounters>("countersBefore");
        QTest::addColumn<ModemLines>("now");
        QTest::addColumn<LineCounters>("countersNow");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("events");
        const ModemLines idle;
        ModemLines cts;
        cts.cts = true;
        ModemLines dsrDcd;
        dsrDcd.dsr = true;
        dsrDcd.dcd = true;
        // Used both as a line state seen by a look and as the state expected when only the ring
        // counter moved.
        ModemLines ringing;
        ringing.ri = true;
        const LineCounters none;
        LineCounters rang;
        rang.ring = 1;
        // Plain overruns and buffer overruns are reported as one event, so 1 and 3 become "overrun
        // error (4)". A count of one is left out of the text, as "parity error" shows.
        LineCounters errors;
        errors.frame = 2;
        errors.parity = 1;
        errors.overrun = 1;
        errors.bufferOverrun = 3;
        QTest::newRow("nothing") << idle << none << idle << none << QStringList{} << QStringList{};
        QTest::newRow("CTS up") << idle << none << cts << none
                                << QStringList{describeModemLines(cts)} << QStringList{};
        QTest::newRow("CTS down") << cts << none << idle << none
                                  << QStringList{describeModemLines(idle)} << QStringList{};
        QTest::newRow("DSR and DCD up") << idle << none << dsrDcd << none
                                        << QStringList{describeModemLines(dsrDcd)} << QStringList{};
        // The ring counter rises together with the line here, and that must give one change, not
        // an additional pulse.
        QTest::newRow("RI up") << idle << none << ringing << rang
                               << QStringList{describeModemLines(ringing)} << QStringList{};
        // RI is down in both looks, yet the counter went from 0 to 1, so the missed pulse is
        // rebuilt as two states: ringing, then idle again.
        QTest::newRow("ring between two looks")
            << idle << none << idle << rang
            << QStringList{describeModemLines(ringing), describeModemLines(idle)} << QStringList{};
        QTest::newRow("errors counted")
            << idle << none << idle << errors << QStringList{}
            << QStringList{"framing error (2)", "parity error", "overrun error (4)"};
    }
    void transitions() {
        QFETCH(ModemLines, before);
        QFETCH(LineCounters, countersBefore);
        QFETCH(ModemLines, now);
        QFETCH(LineCounters, countersNow);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, events);
        LineWatch watch;
        // The starting look is the baseline for lines and counters; without it there is nothing to
        // take a difference from.
        watch.start(before, countersBefore);
        const LineWatch::Changes changes = watch.look(now, countersNow);
        QStringList gotLines;
        for (const ModemLines& l : changes.lines)
            gotLines << describeModemLines(l);
        QStringList gotEvents;
        for (const LineEvent& e : changes.events)
            gotEvents << describeLineEvent(e);
        QCOMPARE(gotLines, lines);
        QCOMPARE(gotEvents, events);
        QCOMPARE(watch.lines(), now);
        // The same look again reports nothing more.
        const LineWatch::Changes again = watch.look(now, countersNow);
        QVERIFY(again.lines.empty());
        QVERIFY(again.events.empty());
    }

    // A driver without counters still reports its lines.
    void withoutCounters() {
        // With no counters, changes come from comparing the lines alone: DCD going up gives one
        // state and no error events.
        LineWatch watch;
        watch.start({}, std::nullopt);
        ModemLines dcd;
        dcd.dcd = true;
        const LineWatch::Changes changes = watch.look(dcd, std::nullopt);
        QCOMPARE(changes.lines.size(), std::size_t(1));
        QVERIFY(changes.events.empty());
    }

    // Each event adds its count to the total of its own kind. A ParityOrFraming event goes to
    // neither parity, which stays at 3, nor framing, which stays at 1.
    void counted() {
        LineCounts counts;
        counts.add({LineEventKind::Break, 1, {}});
        counts.add({LineEventKind::Parity, 3, {}});
        counts.add({LineEventKind::ParityOrFraming, 1, quint8(0x41)});
        counts.add({LineEventKind::Overrun, 2, {}});
        counts.add({LineEventKind::Framing, 1, {}});
        // The extra parentheses keep the commas of the braces from splitting the macro's
        // arguments.
        QCOMPARE(counts, (LineCounts{1, 1, 3, 2, 1}));
        QCOMPARE(describeLineEvent({LineEventKind::ParityOrFraming, 1, quint8(0xAB)}),
                 QStringLiteral("parity or framing error on byte AB"));
    }
};

QTEST_GUILESS_MAIN(TestLineState)
#include "tst_linestate.moc"
