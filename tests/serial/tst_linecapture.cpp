/*
 * Sends bytes through real ports from simulated far ends and checks that the relay, the line
 * monitor, the main port log and the capture files agree on them. A test sets the selection,
 * applies it, opens the ports, writes at a far end and calls PollIncomingData() itself, since the
 * monitor takes its records in on that poll. Captures are stopped after the ports are closed, so
 * that the last records still reach the file. Ui, the ports and the monitor are global, so init()
 * and cleanup() set them up and take them down around each test.
 */
#include "support/CoreFixture.h"
#include "support/FarEnd.h"
#include "support/Modbus.h"
#include "support/TestBytes.h"
#include "support/Tshark.h"

#include "serial/CodePage437.h"
#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"
#include "serial/modTimerCalls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

using namespace modGlobalVars;

namespace {

// The flashes repaint a thousand times a tick; here only the messages matter.
class QuietFrontend : public FakeFrontend {
public:
    void setLedColor(Led, quint32) override {}
    void refreshLed(Led) override {}
};

// A file that cannot be opened gives the same empty array as an empty file, so a caller to whom
// that matters must check the size.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The blocks of a pcapng file, each checked to be whole: its two length fields agree and it
// lies inside the file. Returns the block types, or none at all if one block is cut.
std::optional<std::vector<quint32>> pcapngBlocks(const QByteArray& file) {
    std::vector<quint32> types;
    qsizetype at = 0;
    // An empty file never enters the loop and gives an empty list, which is not the same as
    // nullopt.
    while (at < file.size()) {
        // The smallest block is 12 bytes: its type, its length and the length repeated at the end,
        // 4 bytes each.
        if (file.size() - at < 12)
            return std::nullopt;
        const auto word = [&](qsizetype offset) {
            quint32 value;
            // Copying avoids reading a quint32 through a pointer that may not be aligned for it.
            // The value is taken in the byte order of the machine.
            std::memcpy(&value, file.constData() + offset, 4);
            return value;
        };
        const quint32 length = word(at + 4);
        // The order of these tests matters. A length under 12 is refused first, as 0 would keep
        // the loop in place for ever, and the end is checked against the file before the closing
        // length is read there. Blocks are padded to 4 bytes, hence the remainder test.
        if (length < 12 || length % 4 != 0 || at + length > file.size() ||
            word(at + length - 4) != length)
            return std::nullopt;
        types.push_back(word(at));
        at += length;
    }
    return types;
}

} // namespace

class tst_LineCapture : public QObject {
    Q_OBJECT

private slots:
    // Ui is pointed at m_ui after the fixture is built, so that messages and the selection go
    // through m_ui and not through the fixture's own front end. m_ui and m_dir live on from test
    // to test, which is why the old messages are cleared here.
    void init() {
        m_core = std::make_unique<LinkFixture>();
        QVERIFY(m_core->mainDevice.isValid() && m_core->passDevice.isValid());
        Ui = &m_ui;
        m_ui.messages.clear();
        QVERIFY(m_dir.isValid());
    }
    void cleanup() {
        // A failed check leaves a test early, perhaps with a capture still running, so captures
        // are ended here while the ports still exist.
        modMonitorCalls::EndCaptures();
        m_core.reset();
    }

    // Requests on COM 1, answers on COM 2, through the relay; tshark reads every packet back.
    void modbusExchangeReadsBackInTshark() {
        if (!Tshark::available())
            QSKIP("tshark is not installed (make test installs it)");
        const QString path = m_dir.filePath(QStringLiteral("modbus.pcapng"));
        // The capture starts before the ports open, so that the two opens are its first packets.
        QVERIFY(modMonitorCalls::StartCapture(path));
        openRelay();
        const int exchanges = 40;
        std::vector<qint64> requestWritten;
        std::vector<qint64> answerWritten;
        for (int i = 0; i < exchanges; ++i) {
            const QByteArray request = Modbus::readHoldingRegisters(quint16(i), 10);
            const QByteArray answer = Modbus::registersAnswer(10, quint16(100 * i));
            // The clock is read just before the write, so a correct stamp for the record cannot be
            // earlier than this.
            requestWritten.push_back(Stamp::now().wallUs);
            QVERIFY(m_core->mainDevice.writeAll(request));
            // Waiting for the relayed bytes before going on keeps the exchanges apart, which gives
            // four records for each in a fixed order.
            QCOMPARE(relayed(m_core->passDevice, request.size()), request);
            answerWritten.push_back(Stamp::now().wallUs);
            QVERIFY(m_core->passDevice.writeAll(answer));
            QCOMPARE(relayed(m_core->mainDevice, answer.size()), answer);
        }
        // The ports close while the capture still runs, which puts the two closes at the end of
        // the file.
        modCommPortCalls::ClosePorts();
        modMonitorCalls::StopCapture();
        QVERIFY(m_ui.messages.empty());

        // The order of these names fixes the indexes used below: f[0] is the interface, f[1] the
        // direction, f[2] the event, f[3] the time, f[4] the bytes and f[5] the comment.
        const Tshark::Result packets = Tshark::read(
            path,
            {QStringLiteral("frame.interface_name"), QStringLiteral("frame.packet_flags_direction"),
             QStringLiteral("rtacser.eventtype"), QStringLiteral("frame.time_epoch"),
             QStringLiteral("data.data"), QStringLiteral("frame.comment")},
            false);
        QVERIFY2(packets.exitCode == 0, qPrintable(packets.errors));
        // Two opens, four records an exchange, two closes.
        QCOMPARE(packets.lines.size(), 2 + 4 * exchanges + 2);
        const QString com1 = QStringLiteral("COM1 ") + m_core->mainDevice.slavePath();
        const QString com2 = QStringLiteral("COM2 ") + m_core->passDevice.slavePath();
        double previous = 0;
        std::vector<qint64> lags;
        for (int p = 0; p < packets.lines.size(); ++p) {
            // Empty parts are kept by the split, so a packet without a comment still gives six
            // fields.
            const QStringList f = packets.lines[p].split(u'\t');
            QCOMPARE(f.size(), 6);
            const double time = f[3].toDouble();
            QVERIFY2(time >= previous, qPrintable(packets.lines[p]));
            previous = time;
            // With 40 exchanges the data packets are 2 to 161. Packets 0, 1, 162 and 163 are the
            // opens and closes.
            if (p < 2 || p >= 2 + 4 * exchanges) {
                QCOMPARE(f[2], QStringLiteral("0x00"));
                continue;
            }
            // Packet 7, for example, gives 5 / 4 = 1 and 5 % 4 = 1: the second exchange, and in it
            // the request as relayed out on COM2.
            const int i = (p - 2) / 4;
            const QByteArray request = Modbus::readHoldingRegisters(quint16(i), 10);
            const QByteArray answer = Modbus::registersAnswer(10, quint16(100 * i));
            struct Expected {
                QString interface;
                QString direction;
                QString event;
                QByteArray bytes;
                QString comment;
            };
            // The way of one exchange through the relay: the request in on COM1 and out on COM2,
            // then the answer in on COM2 and out on COM1. Just the two that the relay sent carry a
            // comment.
            const Expected expected[] = {
                {com1, QStringLiteral("0x00000001"), QStringLiteral("0x02"), request, {}},
                {com2, QStringLiteral("0x00000002"), QStringLiteral("0x01"), request,
                 QStringLiteral("relay")},
                {com2, QStringLiteral("0x00000001"), QStringLiteral("0x02"), answer, {}},
                {com1, QStringLiteral("0x00000002"), QStringLiteral("0x01"), answer,
                 QStringLiteral("relay")},
            };
            const Expected& e = expected[(p - 2) % 4];
            QCOMPARE(f[0], e.interface);
            QCOMPARE(f[1], e.direction);
            QCOMPARE(f[2], e.event);
            QCOMPARE(QByteArray::fromHex(f[4].toLatin1()), e.bytes);
            QCOMPARE(f[5], e.comment);
            // The record of what a far end wrote is stamped no earlier than the write.
            if ((p - 2) % 4 == 0 || (p - 2) % 4 == 2) {
                // A double holds present-day epoch seconds to about a quarter of a microsecond, so
                // rounding gives the exact microsecond back, where cutting off could land one too
                // low.
                const qint64 stamp = qint64(std::llround(time * 1e6));
                const qint64 wrote = (p - 2) % 4 == 0 ? requestWritten[i] : answerWritten[i];
                QVERIFY2(stamp >= wrote, qPrintable(packets.lines[p]));
                lags.push_back(stamp - wrote);
            }
        }
        // Sorting puts the median in the middle and the worst lag at the end. These figures are
        // printed for information; the test demands no upper bound on them.
        std::sort(lags.begin(), lags.end());
        qInfo("stamp after the far end's write: median %lld us, worst %lld us over %zu records",
              static_cast<long long>(lags[lags.size() / 2]), static_cast<long long>(lags.back()),
              lags.size());

        // The second reading takes the info column, to see that the packets are recognised as
        // Modbus and not just carried as bytes.
        const Tshark::Result modbus = Tshark::read(path, {QStringLiteral("_ws.col.Info")}, true);
        QVERIFY2(modbus.exitCode == 0, qPrintable(modbus.errors));
        QCOMPARE(modbus.lines.size(), 2 + 4 * exchanges + 2);
        for (int i = 0; i < exchanges; ++i) {
            for (int k = 0; k < 4; ++k) {
                const QString info = modbus.lines[2 + 4 * i + k].simplified();
                // Of the four records of an exchange, the first two are the request on either port
                // and the last two the answer.
                const QString wanted = k < 2 ? QStringLiteral("Query: Unit: 1, Func: 3: Read "
                                                              "Holding Registers")
                                             : QStringLiteral("Response: Unit: 1, Func: 3: Read "
                                                              "Holding Registers");
                QVERIFY2(info.contains(wanted), qPrintable(info));
            }
        }
    }

    // Every byte value passes into the hex column, the text column and the raw files exactly.
    void allByteValuesExact() {
        openRelay();
        const QString raw = m_dir.filePath(QStringLiteral("bytes.bin"));
        QVERIFY(modMonitorCalls::StartCapture(raw));
        const QByteArray all = allByteValues();
        QVERIFY(m_core->mainDevice.writeAll(all));
        QCOMPARE(relayed(m_core->passDevice, all.size()), all);
        modCommPortCalls::ClosePorts();
        modMonitorCalls::StopCapture();
        QVERIFY(m_ui.messages.empty());

        // A raw capture is split by port and direction: true picks what came in on the port, false
        // what went out. Nothing was sent out on COM1 here, so that file must not exist.
        QCOMPARE(fileBytes(Capture::rawFile(raw, 1, true)), all);
        QCOMPARE(fileBytes(Capture::rawFile(raw, 2, false)), all);
        QVERIFY(!QFile::exists(Capture::rawFile(raw, 1, false)));

        const MonitorLog& log = modMonitorCalls::LineMonitor();
        QByteArray hexSeen;
        QString textSeen;
        qint64 first = -1;
        // The first received record is the one from COM1. It must hold all 256 bytes, as the rows
        // read below are counted from its first row.
        for (qsizetype i = 0; i < log.recordCount(); ++i)
            if (log.record(i).kind == MonitorLog::Kind::Received) {
                first = log.firstRow(i);
                QCOMPARE(log.bytes(log.record(i)), all);
                break;
            }
        QVERIFY(first >= 0);
        // The 256 bytes fill 16 rows of 16.
        for (qint64 r = first; r < first + 16; ++r) {
            const QString row = MonitorText::row(log, r, MonitorText::StampForm::SinceStart);
            // The hex column is 47 characters wide: 16 pairs of digits with 15 spaces between
            // them.
            hexSeen += row.mid(MonitorText::hexColumn, 47).remove(u' ').toLatin1();
            textSeen += row.mid(MonitorText::textColumn);
        }
        QCOMPARE(QByteArray::fromHex(hexSeen), all);
        QCOMPARE(textSeen, CodePage437::glyphs(all));
    }

    // Writes 50 ms apart from the far end join one record at a 100 ms gap; 150 ms apart split.
    void farEndPausesSplitAtTheGap_data() {
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<int>("records");
        QTest::newRow("50 ms apart") << 50 << 1;
        QTest::newRow("150 ms apart") << 150 << 3;
    }
    void farEndPausesSplitAtTheGap() {
        QFETCH(int, pauseMs);
        QFETCH(int, records);
        // openRelay() has 2 where the sixth value is 0 here, and expects the second port to be
        // open as well. This test needs the main port alone.
        m_ui.selection = {0, 5, 1, 0, 0, 0, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        modCommPortCalls::OpenPorts();
        QVERIFY(MSComm1->PortOpen());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(m_core->mainDevice.writeAll("abc"));
            // The pause also follows the last write, so the final bytes are polled in before the
            // ports close. Both pauses lie 50 ms away from the gap, which leaves room for a late
            // wake-up.
            pollFor(pauseMs);
        }
        modCommPortCalls::ClosePorts();
        const MonitorLog& log = modMonitorCalls::LineMonitor();
        int received = 0;
        for (qsizetype i = 0; i < log.recordCount(); ++i)
            if (log.record(i).kind == MonitorLog::Kind::Received)
                ++received;
        QCOMPARE(received, records);
        // The gap splits the monitor's records and not the port log, which reads as one run in
        // both rows.
        QCOMPARE(MainPortLog().text(), QByteArray("abcabcabc"));
    }

    // A frame that comes in pieces within the gap is one record where it came in and one where
    // the relay sent it, however many ticks took it.
    void relayedFrameIsOneRecordEachSide() {
        m_ui.selection = {0, 5, 1, 0, 0, 2, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        modCommPortCalls::OpenPorts();
        QVERIFY(MSComm2->PortOpen());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(m_core->mainDevice.writeAll("abc"));
            // Three writes 30 ms apart stay inside the 100 ms gap while spreading the frame over
            // many polls.
            pollFor(30);
        }
        // Waiting well past the gap gives a record that was wrongly split off time to appear
        // before the count.
        pollFor(300);
        const MonitorLog& log = modMonitorCalls::LineMonitor();
        const QList<MonitorLog::Record> data = dataRecords(log);
        QCOMPARE(data.size(), 2);
        QCOMPARE(data[0].kind, MonitorLog::Kind::Received);
        QCOMPARE(data[0].port, 1);
        QCOMPARE(log.bytes(data[0]), QByteArray("abcabcabc"));
        QCOMPARE(data[1].kind, MonitorLog::Kind::Sent);
        QCOMPARE(data[1].port, 2);
        QCOMPARE(data[1].origin, MonitorLog::Origin::Relay);
        QCOMPARE(log.bytes(data[1]), QByteArray("abcabcabc"));
        // The monotonic stamps are compared because the wall clock may be set back between the
        // two.
        QVERIFY(data[1].stamp.monoUs >= data[0].stamp.monoUs);
        modCommPortCalls::ClosePorts();
    }

    // Exchanges that the relay carried while the poll did not run, taken in one tick, still go
    // in as the line carried them: each request, its relay, its answer, its relay.
    void exchangesTakenInOneTickKeepTheirOrder() {
        openRelay();
        const int exchanges = 3;
        for (int i = 0; i < exchanges; ++i) {
            const QByteArray request = Modbus::readHoldingRegisters(quint16(i), 10);
            const QByteArray answer = Modbus::registersAnswer(10, quint16(100 * i));
            QVERIFY(m_core->mainDevice.writeAll(request));
            // readExactly() is used and not relayed(), since relayed() polls. This way the records
            // of all three exchanges pile up until pollFor() below.
            QCOMPARE(m_core->passDevice.readExactly(request.size()), request);
            QVERIFY(m_core->passDevice.writeAll(answer));
            QCOMPARE(m_core->mainDevice.readExactly(answer.size()), answer);
        }
        pollFor(300);
        const MonitorLog& log = modMonitorCalls::LineMonitor();
        const QList<MonitorLog::Record> data = dataRecords(log);
        QCOMPARE(data.size(), 4 * exchanges);
        for (int i = 0; i < exchanges; ++i) {
            const QByteArray request = Modbus::readHoldingRegisters(quint16(i), 10);
            const QByteArray answer = Modbus::registersAnswer(10, quint16(100 * i));
            const struct {
                int port;
                MonitorLog::Kind kind;
                QByteArray bytes;
            } expected[] = {{1, MonitorLog::Kind::Received, request},
                            {2, MonitorLog::Kind::Sent, request},
                            {2, MonitorLog::Kind::Received, answer},
                            {1, MonitorLog::Kind::Sent, answer}};
            for (int k = 0; k < 4; ++k) {
                const MonitorLog::Record& record = data[4 * i + k];
                QCOMPARE(record.port, expected[k].port);
                QCOMPARE(record.kind, expected[k].kind);
                QCOMPARE(log.bytes(record), expected[k].bytes);
            }
        }
        // The main port log holds what came in on that port: the three requests, without the
        // answers that were sent out on it.
        QCOMPARE(MainPortLog().text(), Modbus::readHoldingRegisters(0, 10) +
                                           Modbus::readHoldingRegisters(1, 10) +
                                           Modbus::readHoldingRegisters(2, 10));
        modCommPortCalls::ClosePorts();
    }

    // A flood taken in one tick is kept once: the main log's bytes are the monitor's own, though
    // the port read them a few KB at a time.
    void floodIsKeptOnceForLogAndMonitor() {
        openRelay();
        const QByteArray flood = randomBytes(256 * 1024, 3);
        QVERIFY(m_core->mainDevice.writeAll(flood));
        // The far end has the whole flood before the first poll, so the poll finds all of it
        // waiting.
        QCOMPARE(m_core->passDevice.readExactly(flood.size()), flood);
        pollFor(300);
        QVERIFY(MainPortLog().text() == flood);
        const MonitorLog& log = modMonitorCalls::LineMonitor();
        const QList<MonitorLog::Record> data = dataRecords(log);
        QVERIFY(!data.isEmpty());
        QCOMPARE(data[0].kind, MonitorLog::Kind::Received);
        // The byte count less the start of the first data record is the number of bytes from there
        // to the end, so these runs cover the whole flood.
        const std::vector<SharedBytes> kept = log.lastBytes(log.byteCount() - data[0].start);
        // Compares addresses and not contents. A piece counts only if it lies wholly inside one of
        // the monitor's runs, so a copy with equal bytes elsewhere in memory does not pass.
        const auto inMonitor = [&](QByteArrayView piece) {
            return std::any_of(kept.begin(), kept.end(), [&](const SharedBytes& run) {
                return piece.data() >= run.data &&
                       piece.data() + piece.size() <= run.data + run.size;
            });
        };
        qsizetype shared = 0;
        // Each segment is the stretch of the log that lies together in memory from that position
        // on. The loop moves on by its size and so relies on its not being empty.
        for (qsizetype from = 0; from < MainPortLog().size();) {
            const QByteArrayView piece = MainPortLog().segment(from);
            shared += inMonitor(piece) ? piece.size() : 0;
            from += piece.size();
        }
        // Every byte of the flood must be shared; one copied piece makes the sum fall short.
        QCOMPARE(shared, flood.size());
        modCommPortCalls::ClosePorts();
    }

    // A capture that cannot be written stops with one message naming the file and the reason;
    // the monitor keeps every byte and the relay stays exact.
    void captureFaults_data() {
        // The fault picks the branches below by its text. Three of the reasons are the system's
        // own error texts, taken from strerror() so that they match in any locale.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full file system")
            << QStringLiteral("full") << QString::fromLocal8Bit(strerror(ENOSPC));
        QTest::newRow("read-only folder")
            << QStringLiteral("read-only") << QString::fromLocal8Bit(strerror(EACCES));
        QTest::newRow("folder gone before")
            << QStringLiteral("gone before") << QString::fromLocal8Bit(strerror(ENOENT));
        QTest::newRow("file removed while written") << "removed"
                                                    << "the file was removed while it was written";
    }
    void captureFaults() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QString folder = m_dir.filePath(QStringLiteral("captures"));
        // mkpath() also succeeds when the folder is already there, left by an earlier row, and
        // makes it anew when that row removed it.
        QVERIFY(QDir().mkpath(folder));
        bool mounted = false;
        // Failed checks and QSKIP return from the function, so the unmounting sits in a guard that
        // runs on any way out. It looks at mounted at that moment, and does nothing if no mount
        // was made.
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount(QFile::encodeName(folder).constData());
        });
        if (fault == u"full") {
            if (::geteuid() != 0)
                QSKIP("mounting a small tmpfs needs root");
            // 64 KB is far less than the 1.5 MB that the far ends write below, so the capture is
            // sure to run out of room midway.
            QVERIFY(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                            "size=64k") == 0);
            mounted = true;
        }
        const QString path = QDir(folder).filePath(QStringLiteral("flood.pcapng"));
        if (fault == u"gone before")
            QVERIFY(QDir(folder).removeRecursively());

        // openRelay() insists that there are no messages yet, so it has to come before
        // StartCapture(), which may report a failure. It also opens the ports before the rights
        // are dropped.
        openRelay();
        bool started = false;
        if (fault == u"read-only") {
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
            // Root writes anywhere; the user nobody is held to the folder's permissions.
            const bool dropped = ::geteuid() != 0 || ::seteuid(65534) == 0;
            QVERIFY(dropped);
            started = modMonitorCalls::StartCapture(path);
            // seteuid() changes the effective user alone. The real user is still root, so getuid()
            // tells whether there are rights to take back, and taking them back is allowed.
            if (::getuid() == 0)
                QVERIFY(::seteuid(0) == 0);
        } else {
            started = modMonitorCalls::StartCapture(path);
        }
        // These two faults are there before the file is created, so the start itself must fail.
        // The others let the capture begin and strike while it is being written.
        const bool failsAtStart = fault == u"read-only" || fault == u"gone before";
        QCOMPARE(started, !failsAtStart);

        const qsizetype size = 1 << 20;
        // The two directions carry different bytes and different amounts, 1 MB against 512 KB, so
        // a mix-up between them cannot go unnoticed.
        const QByteArray fromMain = randomBytes(size, 7);
        const QByteArray fromPass = randomBytes(size / 2, 8);
        {
            FarEnd mainDevice(m_core->mainDevice, fromMain, fromPass.size());
            FarEnd passDevice(m_core->passDevice, fromPass, fromMain.size());
            QElapsedTimer clock;
            clock.start();
            bool removed = false;
            // The time limit turns a stuck relay into a failed comparison below and not a test
            // that hangs.
            while (!(mainDevice.done() && passDevice.done()) && clock.elapsed() < 60000) {
                modTimerCalls::PollIncomingData();
                // The folder goes after the first poll, once, with the capture already started and
                // most of the flood still to come.
                if (fault == u"removed" && !removed) {
                    QVERIFY(QDir(folder).removeRecursively());
                    removed = true;
                }
            }
            QVERIFY(mainDevice.received() == fromPass);
            QVERIFY(passDevice.received() == fromMain);
        }
        modCommPortCalls::ClosePorts();
        modMonitorCalls::StopCapture();

        // Many more records arrive after the capture has failed, and still there must be just the
        // one message.
        QCOMPARE(m_ui.messages.size(), size_t(1));
        const FakeFrontend::Message& message = m_ui.messages.front();
        QVERIFY2(message.text.contains(QDir::toNativeSeparators(path)), qPrintable(message.text));
        QVERIFY2(message.text.contains(reason), qPrintable(message.text));

        const MonitorLog& log = modMonitorCalls::LineMonitor();
        QByteArray in1, in2, out1, out2;
        for (qsizetype i = 0; i < log.recordCount(); ++i) {
            const MonitorLog::Record r = log.record(i);
            if (!r.isData())
                continue;
            // Sorts the monitor's bytes into four streams by direction and port. Joining the
            // records makes the check independent of where the monitor split them.
            QByteArray& into = r.kind == MonitorLog::Kind::Received ? (r.port == 1 ? in1 : in2)
                                                                    : (r.port == 1 ? out1 : out2);
            into += log.bytes(r);
        }
        // What came in on one port must have gone out on the other, byte for byte, in spite of the
        // failed capture.
        QVERIFY(in1 == fromMain && out2 == fromMain);
        QVERIFY(in2 == fromPass && out1 == fromPass);

        if (fault == u"full") {
            const QByteArray kept = fileBytes(path);
            // Zero would also mean that the file could not be read. The upper bound is the size of
            // the small file system.
            QVERIFY(kept.size() > 0 && kept.size() <= 64 * 1024);
            // Running out of room in the middle of a record must not leave a torn block at the
            // end, or readers would stop with an error there.
            const auto blocks = pcapngBlocks(kept);
            QVERIFY2(blocks.has_value(), "the file does not end at a whole record");
            if (Tshark::available()) {
                const Tshark::Result read =
                    Tshark::read(path, {QStringLiteral("frame.number")}, false);
                QVERIFY2(read.exitCode == 0, qPrintable(read.errors));
                QVERIFY(!read.lines.isEmpty());
            }
        }
    }

private:
    // Opens both ports with the relay between them. It must run while m_ui has no messages, as one
    // left from an earlier step would fail the check here.
    void openRelay() {
        m_ui.selection = {0, 5, 1, 0, 0, 2, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        modCommPortCalls::OpenPorts();
        QVERIFY(m_ui.messages.empty());
        QVERIFY(MSComm1->PortOpen() && MSComm2->PortOpen());
    }

    // The monitor's records of bytes, its events left out.
    static QList<MonitorLog::Record> dataRecords(const MonitorLog& log) {
        QList<MonitorLog::Record> data;
        for (qsizetype i = 0; i < log.recordCount(); ++i)
            if (log.record(i).isData())
                data << log.record(i);
        return data;
    }

    // Polls until the far end has count bytes, and returns them.
    QByteArray relayed(PtyPair& farEnd, qsizetype count) {
        // After 5 seconds it returns what has come so far, and the caller's comparison then fails
        // and shows the bytes. It can also return more than count, so surplus bytes from the relay
        // are caught too.
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && clock.elapsed() < 5000) {
            modTimerCalls::PollIncomingData();
            got += farEnd.readAvailable(1);
        }
        return got;
    }

    // Runs the poll on the test's own thread about once a millisecond, for at least ms
    // milliseconds. The time can run over by the length of a poll or a late wake-up.
    void pollFor(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            modTimerCalls::PollIncomingData();
            QThread::msleep(1);
        }
    }

    std::unique_ptr<LinkFixture> m_core;
    QuietFrontend m_ui;
    // One folder serves the whole run and is removed with the test object, so tests that write to
    // it use file names of their own.
    QTemporaryDir m_dir;
};

// Gives the tests an application object without a GUI, so no display is needed to run them.
QTEST_GUILESS_MAIN(tst_LineCapture)
#include "tst_linecapture.moc"
