/*
 * Opens MSComm on the slave side of a pseudo-terminal while the test plays the device on the
 * master side, then compares bytes, line attributes and error texts. A COM number gets its path
 * from an environment variable, so that variable must be set before the port is opened and stay
 * set while the number is in use. Calls that may fail run inside reasonOf, whose text is empty on
 * success. Fake driver queues supply what a pty lacks, such as bytes waiting in a UART or a
 * latency mode. The program also has a second role: with one variable set it makes a single open
 * and prints the outcome, so tests can start it as another process or another user.
 */
#include "serial/MSComm.h"
#include "serial/TtyLink.h"
#include "support/CommCalls.h"
#include "support/FarEnd.h"
#include "support/PtyPair.h"
#include "support/TestBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Points QUILLON_COM<n> at a device for the life of the object.
class ComEnvironment {
public:
    ComEnvironment(int port, const QString& path)
        : m_name(QStringLiteral("QUILLON_COM%1").arg(port).toLatin1()) {
        // For port 2 this sets QUILLON_COM2. The path goes through encodeName so that the variable
        // holds the same bytes the file system uses.
        qputenv(m_name.constData(), QFile::encodeName(path));
    }
    // Unsets the variable and does not bring back an earlier value. Two objects for the same
    // number must therefore not overlap, as the first one destroyed would remove the mapping for
    // both.
    ~ComEnvironment() { qunsetenv(m_name.constData()); }
    // A copy's destructor would unset the variable while the original still relies on it.
    ComEnvironment(const ComEnvironment&) = delete;
    ComEnvironment& operator=(const ComEnvironment&) = delete;

private:
    QByteArray m_name;
};

// Opens with XON/XOFF and has the far end send XOFF and then a marker: once the marker is
// read, the XOFF before it was taken, so output is held from now on.
bool openStoppedByXoff(MSComm& comm, PtyPair& pty, int handshaking = 1) {
    // Only 1 and 3 are of use here: without IXON the tty would pass 0x13 on as an ordinary byte
    // and hold nothing.
    comm.setHandshaking(handshaking);
    comm.setPortOpen(true);
    // The tty swallows the XOFF, so of the two bytes sent only "!" shows up as input, which is why
    // one byte is awaited. The result is false if the write fails or anything else arrives first.
    return pty.writeAll(QByteArray("\x13!", 2)) && inputUntil(comm, 1, 5000) == "!";
}

// The lock file Qt's open takes for a device under /dev.
QString lockFileOf(const QString& device) {
    // Takes a path that starts with "/dev/", whose five characters are cut off: "/dev/pts/3"
    // becomes "pts/3" and then "/var/lock/LCK..pts_3".
    return QStringLiteral("/var/lock/LCK..") + device.mid(5).replace(u'/', u'_');
}

// A UART's driver queue that sends `perQuery` bytes each time it is asked how many it holds.
class SlowUart : public DriverQueue {
public:
    SlowUart(qint64 bytes, qint64 perQuery) : m_bytes(bytes), m_perQuery(perQuery) {}
    // Answers with the count from before this step's sending. With 1000 bytes and 100 per query
    // the answers run 1000, 900 and so on down to 100, and the eleventh is 0. With 0 per query the
    // count never falls, like a line that is held for good.
    qint64 bytesQueued(int) override {
        const qint64 now = m_bytes;
        m_bytes = std::max<qint64>(0, now - m_perQuery);
        return now;
    }
    // Counting the calls lets a test tell a queue that drained by itself from one that was
    // dropped, since both end at zero bytes.
    void discard(int) override {
        ++discards;
        m_bytes = 0;
    }
    // Atomic, so the test can read it whichever thread the control makes its calls on.
    std::atomic<int> discards{0};

private:
    std::atomic<qint64> m_bytes;
    const qint64 m_perQuery;
};

// A USB adapter's driver with a low-latency mode, or none; records what was set.
class LatencyDriver : public DriverQueue {
public:
    // In the initializer the outer name is the member and the inner one the parameter. An empty
    // optional stands for a driver that has no such mode, false and true for a mode that is off or
    // on.
    explicit LatencyDriver(std::optional<bool> mode) : mode(mode) {}
    // Zero leaves a close nothing to wait for in the driver, so the latency tests see only the
    // mode calls.
    qint64 bytesQueued(int) override { return 0; }
    void discard(int) override {}
    std::optional<bool> lowLatency(int) override { return mode; }
    // Appends each request in call order, so the list shows both what was set and in which
    // sequence, even where a value is set twice.
    bool setLowLatency(int, bool on) override {
        mode = on;
        sets.append(on);
        return true;
    }
    std::optional<bool> mode;
    QList<bool> sets;
};

// With this variable set the test program only opens COM 1 and prints the outcome; the
// permission test runs it as another user.
constexpr char childOpenVariable[] = "TST_MSCOMM_OPEN_AND_REPORT";

// Relies on a new control starting at COM 1, whose path comes from the environment the parent
// passed on. The exit code is 0 for a refused open as well, so the parent has to judge by the
// printed text.
int openAndReport() {
    MSComm comm;
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    std::puts(qPrintable(reason.isEmpty() ? QStringLiteral("opened") : reason));
    return 0;
}

} // namespace

// Qt Test runs the private slots, and a slot named like a test plus "_data" fills the table that
// the test is then run over, once per row. A new test needs its declaration here to be run at all.
class TestMSComm : public QObject {
    Q_OBJECT

private slots:
    void defaults();
    void settingsTexts_data();
    void settingsTexts();
    void settingsWhileOpen();
    void lineSettingsAPtyCannotHold();
    void handshaking_data();
    void handshaking();
    void handshakingWhileOpen();
    void xoffHoldsOutputAndOnlyXonRestarts();
    void applyKeepsXoffHold_data();
    void applyKeepsXoffHold();
    void commPort();
    void openTwiceIsNoOp();
    void bulkBothWays_data();
    void bulkBothWays();
    void inputNeverWaitsOutputReturnsAtOnce();
    void closedPortAccess();
    void hangUp_data();
    void hangUp();
    void hangUpKeepsBytesReceivedBefore();
    void flockHolderMeansInUse();
    void flockByAnotherProcess();
    void flockTakenWhileOpen();
    void anotherProcessCannotOpen();
    void secondControlOnSamePort();
    void sameDeviceThroughSymlink();
    void permissionDenied_data();
    void permissionDenied();
    void noSuchDeviceFile();
    void notASerialDevice_data();
    void notASerialDevice();
    void noDeviceBehindNumber();
    void consoleRefusedByName();
    void closeCountsUnsentBytes();
    void closeWaitsForTheDriverQueue_data();
    void closeWaitsForTheDriverQueue();
    void closeRightAfterHangUp();
    void lowLatencyWhileOpen_data();
    void lowLatencyWhileOpen();
    void closeRestoresLineSettings();
    void outputHandsOverWithoutCopy();
    void lockNamedAfterTheDevice();
    void staleLockNamesItsDeadOwner();
    void portOpenFalseThrowsWithCount();
    void reopenAfterClose();
};

void TestMSComm::defaults() {
    MSComm comm;
    QCOMPARE(comm.CommPort(), 1);
    QCOMPARE(comm.Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(comm.Handshaking(), 0);
    QVERIFY(!comm.PortOpen());
    // Closing a control that was never opened reports no unsent bytes and does not throw.
    QCOMPARE(comm.close(), 0);
}

void TestMSComm::settingsTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("default") << "9600,N,8,1" << true;
    QTest::newRow("even 7 2") << "19200,E,7,2" << true;
    QTest::newRow("odd 5 1.5") << "300,O,5,1.5" << true;
    QTest::newRow("mark 6") << "1200,M,6,1" << true;
    QTest::newRow("space") << "115200,S,8,2" << true;
    // Not one of the usual rates: any positive number that fits an int is accepted, not just those
    // in a fixed list.
    QTest::newRow("odd baud") << "1234567,N,8,1" << true;
    QTest::newRow("baud 1") << "1,N,8,1" << true;
    // The largest int is still valid; the row "baud too big" is one higher and must be refused
    // rather than wrap to a negative rate.
    QTest::newRow("int max") << "2147483647,N,8,1" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("one field") << "9600" << false;
    QTest::newRow("three fields") << "9600,N,8" << false;
    QTest::newRow("five fields") << "9600,N,8,1,1" << false;
    QTest::newRow("trailing comma") << "9600,N,8,1," << false;
    QTest::newRow("semicolons") << "9600;N;8;1" << false;
    QTest::newRow("lower parity") << "9600,n,8,1" << false;
    QTest::newRow("parity X") << "9600,X,8,1" << false;
    QTest::newRow("parity word") << "9600,None,8,1" << false;
    QTest::newRow("parity empty") << "9600,,8,1" << false;
    QTest::newRow("baud 0") << "0,N,8,1" << false;
    QTest::newRow("baud negative") << "-9600,N,8,1" << false;
    QTest::newRow("baud plus") << "+9600,N,8,1" << false;
    QTest::newRow("baud decimal") << "9600.0,N,8,1" << false;
    QTest::newRow("baud hex") << "0x2580,N,8,1" << false;
    QTest::newRow("baud letters") << "fast,N,8,1" << false;
    QTest::newRow("baud empty") << ",N,8,1" << false;
    QTest::newRow("baud too big") << "2147483648,N,8,1" << false;
    // These are digits by Unicode, so QChar::isDigit says yes to them. The row makes sure that
    // only ASCII digits count as a baud rate.
    QTest::newRow("baud fullwidth digits") << QString::fromUtf8("９６００,N,8,1") << false;
    QTest::newRow("leading blank") << " 9600,N,8,1" << false;
    QTest::newRow("blank after comma") << "9600, N,8,1" << false;
    QTest::newRow("trailing blank") << "9600,N,8,1 " << false;
    QTest::newRow("data 4") << "9600,N,4,1" << false;
    QTest::newRow("data 9") << "9600,N,9,1" << false;
    QTest::newRow("data 08") << "9600,N,08,1" << false;
    QTest::newRow("stop 0") << "9600,N,8,0" << false;
    QTest::newRow("stop 3") << "9600,N,8,3" << false;
    QTest::newRow("stop 1.0") << "9600,N,8,1.0" << false;
    // The decimal comma splits the text into five fields, so it fails on the number of fields and
    // not on the stop bits.
    QTest::newRow("stop 1,5") << "9600,N,8,1,5" << false;
    QTest::newRow("stop 1.50") << "9600,N,8,1.50" << false;
    QTest::newRow("stop 2.0") << "9600,N,8,2.0" << false;
}

void TestMSComm::settingsTexts() {
    QFETCH(QString, text);
    QFETCH(bool, valid);

    MSComm comm;
    // Starts from a valid text that is not the default, so a refused text can be seen to leave the
    // earlier value alone rather than reset it to "9600,N,8,1".
    comm.setSettings(QStringLiteral("4800,E,7,2"));
    const QString reason = reasonOf([&] { comm.setSettings(text); });
    if (valid) {
        QCOMPARE(reason, QString());
        // The accepted text must come back exactly as it was given.
        QCOMPARE(comm.Settings(), text);
    } else {
        QVERIFY(!reason.isEmpty());
        QVERIFY2(reason.contains(u"not a valid Settings text"), qPrintable(reason));
        QCOMPARE(comm.Settings(), QStringLiteral("4800,E,7,2"));
    }
}

void TestMSComm::settingsWhileOpen() {
    PtyPair pty;
    QVERIFY(pty.isValid());
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    // Read through the pty and not from the control, so this checks what the kernel was really
    // told. B9600 comes from the default Settings.
    const termios before = pty.attributes();
    QCOMPARE(cfgetospeed(&before), speed_t(B9600));

    comm.setSettings(QStringLiteral("19200,N,8,2"));
    QCOMPARE(comm.Settings(), QStringLiteral("19200,N,8,2"));
    const termios tio = pty.attributes();
    QCOMPARE(cfgetospeed(&tio), speed_t(B19200));

    // A bad text on an open port is refused as it is on a closed one, and the last good text stays
    // in force.
    QVERIFY(!reasonOf([&] { comm.setSettings(QStringLiteral("19200,Q,8,2")); }).isEmpty());
    QCOMPARE(comm.Settings(), QStringLiteral("19200,N,8,2"));
}

// A Linux pty keeps eight data bits and no parity whatever is asked of it. The open and the later
// change must succeed all the same, with Settings giving back the text that was asked for.
void TestMSComm::lineSettingsAPtyCannotHold() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setSettings(QStringLiteral("9600,E,7,1"));
    comm.setHandshaking(0);
    QCOMPARE(reasonOf([&] { comm.setPortOpen(true); }), QString());
    QVERIFY(comm.PortOpen());
    QCOMPARE(reasonOf([&] { comm.setSettings(QStringLiteral("2400,M,5,1.5")); }), QString());
    QCOMPARE(comm.Settings(), QStringLiteral("2400,M,5,1.5"));

    // With real five-bit characters this text could not get through whole; all eleven bytes
    // arriving shows that the port is still usable after the change.
    comm.setOutput("still works");
    QCOMPARE(pty.readExactly(11), QByteArray("still works"));
}

void TestMSComm::handshaking_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("software");
    QTest::addColumn<bool>("hardware");

    QTest::newRow("0 none") << 0 << false << false;
    QTest::newRow("1 XON/XOFF") << 1 << true << false;
    QTest::newRow("2 RTS/CTS") << 2 << false << true;
    QTest::newRow("3 both") << 3 << true << true;
}

void TestMSComm::handshaking() {
    QFETCH(int, value);
    QFETCH(bool, software);
    QFETCH(bool, hardware);

    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setHandshaking(value);
    QCOMPARE(comm.Handshaking(), value);
    comm.setPortOpen(true);

    const termios tio = pty.attributes();
    // IXON makes the tty obey an XOFF it receives, IXOFF lets it send one when its own input fills
    // up. Software handshaking needs both directions, so the two flags must agree.
    QCOMPARE(bool(tio.c_iflag & IXON), software);
    QCOMPARE(bool(tio.c_iflag & IXOFF), software);
    // IXANY stays off for every value: with it, any received byte would restart output stopped by
    // XOFF.
    QCOMPARE(bool(tio.c_iflag & IXANY), false);
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), hardware);
}

void TestMSComm::handshakingWhileOpen() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    // The order switches each kind on and off again. From 0, software goes on at 3, stays at 1 and
    // goes off at 2; hardware goes on at 3, off at 1, on at 2 and off at 0. Ending at 0 matters,
    // as the loop below expects that value to survive.
    for (int value : {3, 1, 2, 0}) {
        comm.setHandshaking(value);
        const termios tio = pty.attributes();
        QCOMPARE(bool(tio.c_iflag & IXON), value == 1 || value == 3);
        QCOMPARE(bool(tio.c_iflag & IXANY), false);
        QCOMPARE(bool(tio.c_cflag & CRTSCTS), value >= 2);
    }
    // Values just outside the range on both sides, and one far outside it.
    for (int value : {-1, 4, 100}) {
        QVERIFY(!reasonOf([&] { comm.setHandshaking(value); }).isEmpty());
        QCOMPARE(comm.Handshaking(), 0);
    }
}

void TestMSComm::xoffHoldsOutputAndOnlyXonRestarts() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    QVERIFY(openStoppedByXoff(comm, pty));
    comm.setOutput("held");
    // Silence is the evidence here, so the read has to wait a while: 200 ms without a byte means
    // the output is held and not merely late.
    QCOMPARE(pty.readAvailable(200), QByteArray());
    // Without IXANY an ordinary byte must not restart the output.
    QVERIFY(pty.writeAll("a"));
    QCOMPARE(pty.readAvailable(200), QByteArray());
    // 0x11 is XON, the one byte that may release the output. The "a" sent before it did not, and
    // it still has to turn up as input below.
    QVERIFY(pty.writeAll(QByteArray(1, '\x11')));
    QCOMPARE(pty.readExactly(4), QByteArray("held"));
    QCOMPARE(inputUntil(comm, 1, 2000), QByteArray("a"));
}

void TestMSComm::applyKeepsXoffHold_data() {
    QTest::addColumn<int>("handshaking");
    QTest::addColumn<bool>("settings");
    // Only 1 and 3 appear, since an XOFF has no effect with the other two values.
    QTest::newRow("XON/XOFF, Settings again") << 1 << true;
    QTest::newRow("XON/XOFF, Handshaking again") << 1 << false;
    QTest::newRow("both kinds, Settings again") << 3 << true;
    QTest::newRow("both kinds, Handshaking again") << 3 << false;
}

// Linux restarts a tty held by XOFF the moment IXON is cleared, so an Apply must never pass
// through "no flow control".
void TestMSComm::applyKeepsXoffHold() {
    QFETCH(int, handshaking);
    QFETCH(bool, settings);
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    QVERIFY(openStoppedByXoff(comm, pty, handshaking));
    comm.setOutput("held");
    // Each property is set to the value it already has, as when a dialog applies unchanged
    // settings. Even that may rewrite the tty's attributes, and the hold has to survive it.
    if (settings)
        comm.setSettings(comm.Settings());
    else
        comm.setHandshaking(comm.Handshaking());
    QCOMPARE(pty.readAvailable(200), QByteArray());
    // The XON shows that the four bytes were still waiting: neither sent during the change nor
    // thrown away by it.
    QVERIFY(pty.writeAll(QByteArray(1, '\x11')));
    QCOMPARE(pty.readExactly(4), QByteArray("held"));
}

void TestMSComm::commPort() {
    MSComm comm;
    // 0 and 7 are the neighbours of the valid range 1 to 6. A refused number leaves the default of
    // 1 in place.
    for (int port : {0, 7, -1, 100}) {
        QVERIFY(!reasonOf([&] { comm.setCommPort(port); }).isEmpty());
        QCOMPARE(comm.CommPort(), 1);
    }
    comm.setCommPort(6);
    QCOMPARE(comm.CommPort(), 6);

    PtyPair pty;
    ComEnvironment com2(2, pty.slavePath());
    comm.setCommPort(2);
    comm.setPortOpen(true);
    // The number is fixed while the port is open, and the message names the open port, COM 2, not
    // the one asked for.
    const QString reason = reasonOf([&] { comm.setCommPort(3); });
    QVERIFY2(reason.contains(u"COM 2") && reason.contains(u"open"), qPrintable(reason));
    QCOMPARE(comm.CommPort(), 2);
    // Setting the number it already has changes nothing, so it is allowed on an open port.
    QCOMPARE(reasonOf([&] { comm.setCommPort(2); }), QString());
    QCOMPARE(comm.devicePath(), pty.slavePath());
}

void TestMSComm::openTwiceIsNoOp() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    // The second call must neither throw nor find the port "in use" by its own control, and bytes
    // must still flow afterwards.
    QCOMPARE(reasonOf([&] { comm.setPortOpen(true); }), QString());
    QVERIFY(comm.PortOpen());
    comm.setOutput("x");
    QCOMPARE(pty.readExactly(1), QByteArray("x"));
}

void TestMSComm::bulkBothWays_data() {
    QTest::addColumn<int>("holdMs");
    QTest::newRow("reading all the time") << 1;
    // The pauses let received data pile up between reads, so the row checks that nothing is lost
    // when the reader is slow.
    QTest::newRow("held 100 ms between reads") << 100;
}

void TestMSComm::bulkBothWays() {
    QFETCH(int, holdMs);
    constexpr qsizetype size = 4 * 1024 * 1024;
    // Different seeds give the two directions different data, so bytes echoed back or put in the
    // wrong direction would be noticed.
    const QByteArray toDevice = randomBytes(size, 1);
    const QByteArray fromDevice = randomBytes(size, 2);

    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);

    // The far end writes and reads at once, at full speed, whatever the test thread does.
    FarEnd farEnd(pty, fromDevice, size);
    // Hands over all 4 MiB at once and goes straight on to reading, so both directions are busy
    // together.
    comm.setOutput(toDevice);
    const QByteArray got = inputUntil(comm, size, 60000, holdMs);
    QVERIFY(farEnd.waitDone(60000));

    // Sizes are compared first, which tells missing bytes from altered ones. The contents go
    // through QVERIFY, as QCOMPARE would try to print data of this size.
    QCOMPARE(got.size(), size);
    QVERIFY(got == fromDevice);
    QCOMPARE(farEnd.received().size(), size);
    QVERIFY(farEnd.received() == toDevice);
    // The far end has received everything by now, so nothing may be counted as unsent.
    QCOMPARE(comm.close(), 0);
}

void TestMSComm::inputNeverWaitsOutputReturnsAtOnce() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);

    // With nothing received, Input gives an empty array each time and does not throw.
    for (int i = 0; i < 100; ++i)
        QCOMPARE(comm.Input(), QByteArray());

    // The master reads nothing, so almost all of this is still queued when Output returns.
    const QByteArray bytes = numberedRecords(800 * 1024);
    comm.setOutput(bytes);
    // Empty output is accepted and adds nothing: the bytes read back below are exactly those of
    // the first call.
    comm.setOutput(QByteArray());
    QVERIFY(comm.queuedBytes() > 0);
    QVERIFY(pty.readExactly(bytes.size(), 60000) == bytes);
}

void TestMSComm::closedPortAccess() {
    MSComm comm;
    QVERIFY(reasonOf([&] { (void)comm.Input(); }).contains(u"not open"));
    QVERIFY(reasonOf([&] { comm.setOutput("x"); }).contains(u"not open"));
    // Closing a closed port is no error, unlike reading from it or writing to it.
    QCOMPARE(reasonOf([&] { comm.setPortOpen(false); }), QString());
}

void TestMSComm::hangUp_data() {
    QTest::addColumn<bool>("outputFirst");
    // The rows choose which property is the first to meet the hang-up, since either must report
    // it.
    QTest::newRow("Input") << false;
    QTest::newRow("Output") << true;
}

void TestMSComm::hangUp() {
    QFETCH(bool, outputFirst);
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    // Seven bytes stay queued behind the XOFF; the close counts them, whichever way it came.
    QVERIFY(openStoppedByXoff(comm, pty));
    comm.setOutput("pending");
    QVERIFY(pty.writeAll("hello"));
    // The input is emptied before the hang-up. Bytes left over would be returned by the next
    // Input, and the error expected below would come only after them.
    QCOMPARE(inputUntil(comm, 5, 2000), QByteArray("hello"));

    pty.closeMaster();
    // Gives the control time to notice the hang-up, so that the measurement covers only the state
    // after it.
    QThread::msleep(100);
    // A hung-up tty reports itself ready at every poll, so a loop that went on polling it would
    // use close to a full second of CPU here. The limit of 0.1 s leaves room for ordinary
    // background work.
    const double before = processCpuSeconds();
    QThread::msleep(1000);
    const double spent = processCpuSeconds() - before;
    qInfo("CPU over one second after the hang-up: %.4f s", spent);
    QVERIFY2(spent < 0.1, qPrintable(QString::number(spent)));

    // The hang-up by itself does not close the port. PortOpen stays true, also after an error has
    // been thrown, until the owner closes it.
    QVERIFY(comm.PortOpen());
    const QString reason = outputFirst ? reasonOf([&] { comm.setOutput("x"); })
                                       : reasonOf([&] { (void)comm.Input(); });
    QVERIFY2(reason.contains(u"device disconnected"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 1") && reason.contains(pty.slavePath()), qPrintable(reason));
    QVERIFY(reasonOf([&] { (void)comm.Input(); }).contains(u"device disconnected"));
    QVERIFY(comm.PortOpen());
    // Exactly the seven bytes of "pending". The "x" from the refused Output in the second row must
    // not be added to them.
    QCOMPARE(comm.close(), 7);
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::hangUpKeepsBytesReceivedBefore() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    QVERIFY(pty.writeAll("last words"));
    // The bytes need time to reach the control before the master goes away, otherwise the hang-up
    // could overtake them.
    QThread::msleep(200);
    pty.closeMaster();
    QThread::msleep(200);
    // Data comes before the error: the first Input returns what was received, and only the next
    // one reports the lost device.
    QCOMPARE(comm.Input(), QByteArray("last words"));
    QVERIFY(reasonOf([&] { (void)comm.Input(); }).contains(u"device disconnected"));
}

void TestMSComm::flockHolderMeansInUse() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    const int holder =
        ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(holder >= 0);
    // flock belongs to the open file description and not to the process, so a lock taken here
    // conflicts with the control's own even inside one program.
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);

    MSComm comm;
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    QVERIFY2(reason.contains(u"in use by another program"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 1") && reason.contains(pty.slavePath()), qPrintable(reason));
    QVERIFY(!comm.PortOpen());

    ::close(holder);
    // Closing the holder's descriptor gave its lock up. The same control must then open, so the
    // refused attempt may leave nothing behind that blocks a second one.
    comm.setPortOpen(true);
    QVERIFY(comm.PortOpen());
}

void TestMSComm::flockByAnotherProcess() {
    const QString flockTool = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flockTool.isEmpty())
        QSKIP("flock(1) is not installed");
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    QProcess holder;
    // The shell starts only once flock(1) has the lock, so its "locked" is the signal to go on.
    // Opening sooner could win the race for the device.
    holder.start(flockTool, {QStringLiteral("--exclusive"), pty.slavePath(), QStringLiteral("sh"),
                             QStringLiteral("-c"), QStringLiteral("echo locked; sleep 30")});
    QVERIFY(holder.waitForReadyRead(5000));

    MSComm comm;
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    QVERIFY2(reason.contains(u"in use by another program"), qPrintable(reason));
    holder.kill();
    holder.waitForFinished();
}

void TestMSComm::flockTakenWhileOpen() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    // Opened first: once the port is open, Qt's TIOCEXCL refuses other opens but root's.
    const int other =
        ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(other >= 0);
    MSComm comm;
    comm.setPortOpen(true);
    // The descriptor from before the open can still ask for a lock, and the refusal shows that the
    // control holds one. EWOULDBLOCK means just that, as against a bad descriptor.
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
    QCOMPARE(errno, EWOULDBLOCK);
    QCOMPARE(comm.close(), 0);
    // Succeeds only if the close has released the lock.
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

void TestMSComm::anotherProcessCannotOpen() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child also inherits QUILLON_COM1, which com1 has set in this process, so it tries the
    // very device that is open here.
    environment.insert(QString::fromLatin1(childOpenVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(10000));
    const QString reason = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    QVERIFY2(reason.contains(u"in use by another program"), qPrintable(reason));
    QVERIFY2(reason.contains(pty.slavePath()), qPrintable(reason));
}

void TestMSComm::secondControlOnSamePort() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm first;
    MSComm second;
    first.setPortOpen(true);
    const QString reason = reasonOf([&] { second.setPortOpen(true); });
    QVERIFY2(reason.contains(u"in use"), qPrintable(reason));
    // Within one program the message can name the COM number that holds the device, which is more
    // use than "another program".
    QVERIFY2(reason.contains(u"same device as COM 1"), qPrintable(reason));
    QVERIFY(!second.PortOpen());
    QVERIFY(first.PortOpen());
    // The refused open must not have disturbed the first control, which shared the device with it
    // for a moment at most.
    first.setOutput("first");
    QCOMPARE(pty.readExactly(5), QByteArray("first"));
}

void TestMSComm::sameDeviceThroughSymlink() {
    PtyPair pty;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyLINK"));
    QVERIFY(QFile::link(pty.slavePath(), link));
    ComEnvironment com1(1, pty.slavePath());
    ComEnvironment com2(2, link);

    MSComm main;
    MSComm pass;
    pass.setCommPort(2);
    main.setPortOpen(true);
    // The two paths differ as text but lead to one device, so the comparison has to follow the
    // link. The message names both sides: COM 1 as the holder, COM 2 with its link as the port
    // that was refused.
    const QString reason = reasonOf([&] { pass.setPortOpen(true); });
    QVERIFY2(reason.contains(u"same device as COM 1"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 2") && reason.contains(link), qPrintable(reason));
    QVERIFY(!pass.PortOpen());

    QCOMPARE(main.close(), 0);
    pass.setPortOpen(true);
    QVERIFY(pass.PortOpen());
    // The path is reported as it was configured and not as the link's target.
    QCOMPARE(pass.devicePath(), link);
}

namespace {

// Root passes every permission check, so as root the open runs as nobody in a child; as
// anyone else, the test takes its own rights on the slave away.
QString openAsSomeoneWithoutAccess(const QString& slavePath) {
    // Without root's rights, mode 0 locks out even the owner of the file, so the open can run in
    // this process.
    if (::geteuid() != 0) {
        if (::chmod(QFile::encodeName(slavePath).constData(), 0) != 0)
            return QStringLiteral("(chmod failed)");
        ComEnvironment com1(1, slavePath);
        MSComm comm;
        return reasonOf([&] { comm.setPortOpen(true); });
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // As root, an empty result means that there is no setpriv to drop rights with, and the caller
    // skips the test.
    if (setpriv.isEmpty())
        return {};
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childOpenVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("QUILLON_COM1"), slavePath);
    child.setProcessEnvironment(environment);
    // Dropping the supplementary groups matters as much as the ids: a group kept from root could
    // still grant access to the device.
    child.start(setpriv,
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath()});
    if (!child.waitForFinished(10000))
        return QStringLiteral("(the child did not finish)");
    return QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
}

} // namespace

void TestMSComm::permissionDenied_data() {
    QTest::addColumn<bool>("rootsGroup");
    QTest::newRow("group of its own") << false;
    QTest::newRow("group root") << true;
}

void TestMSComm::permissionDenied() {
    QFETCH(bool, rootsGroup);
    PtyPair pty;
    const QByteArray slave = QFile::encodeName(pty.slavePath());
    const group* dialout = ::getgrnam("dialout");
    // Copied out at once, because getgrnam returns static storage that the getgrgid call below may
    // overwrite. Without a dialout group the result is 0 in either row.
    const gid_t gid = rootsGroup ? 0 : dialout ? dialout->gr_gid : 0;
    // As root the group is changed only if it suits the row. With dialout at 20, say, the first
    // row compares false with false and goes on; without dialout, gid is 0, true meets false, and
    // the row is skipped. Other users skip the root row and otherwise keep the group the device
    // already has.
    if (::geteuid() == 0 && (gid == 0) == rootsGroup)
        QCOMPARE(::chown(slave.constData(), 0, gid), 0);
    else if (::geteuid() == 0 || rootsGroup)
        QSKIP("no group to give the device to");
    // Read and write for the owner, write for the group and nothing for others, so a user outside
    // the group is refused.
    QCOMPARE(::chmod(slave.constData(), 0620), 0);
    struct stat st {};
    QCOMPARE(::stat(slave.constData(), &st), 0);
    // The expected name is looked up from the device itself, so it is right whether or not the
    // group was changed above.
    const group* owner = ::getgrgid(st.st_gid);
    QVERIFY(owner);
    const QString groupName = QString::fromLocal8Bit(owner->gr_name);

    const QString reason = openAsSomeoneWithoutAccess(pty.slavePath());
    if (reason.isEmpty())
        QSKIP("running as root without setpriv(1): no user to be denied");
    QVERIFY2(reason.contains(u"Permission"), qPrintable(reason));
    QVERIFY2(reason.contains(u"log in again"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 1") && reason.contains(pty.slavePath()), qPrintable(reason));
    if (rootsGroup) {
        // Joining root's group is no advice to give anyone.
        QVERIFY2(!reason.contains(u"usermod"), qPrintable(reason));
        QVERIFY2(reason.contains(u"owned by root") && reason.contains(u"udev rule"),
                 qPrintable(reason));
    } else {
        // The group appears in quotes, as the one to join for access to the device.
        QVERIFY2(reason.contains(QStringLiteral("\"%1\"").arg(groupName)), qPrintable(reason));
    }
}

void TestMSComm::noSuchDeviceFile() {
    ComEnvironment com1(1, QStringLiteral("/dev/ttyQUILLON-none"));
    MSComm comm;
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    QVERIFY2(reason.contains(u"no such device file"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 1") && reason.contains(u"/dev/ttyQUILLON-none"),
             qPrintable(reason));
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::notASerialDevice_data() {
    QTest::addColumn<QString>("path");
    // The three rows differ in what a plain open would do: /dev/null opens but is no tty, a
    // directory cannot be opened for writing, and a regular file is no device at all. All must end
    // in the same message.
    QTest::newRow("character device that is no tty") << "/dev/null";
    QTest::newRow("directory") << "/dev";
    // The test program itself serves as a regular file that is sure to exist.
    QTest::newRow("regular file") << QCoreApplication::applicationFilePath();
}

void TestMSComm::notASerialDevice() {
    QFETCH(QString, path);
    ComEnvironment com1(1, path);
    MSComm comm;
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    QVERIFY2(reason.contains(u"not a serial device"), qPrintable(reason));
    QVERIFY2(reason.contains(path), qPrintable(reason));
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::noDeviceBehindNumber() {
    MSComm comm;
    comm.setCommPort(6);
    // No variable is set for COM 6 here, so a path can only come from outside the test, and then
    // there is nothing to check.
    if (!comm.devicePath().isEmpty())
        QSKIP("this machine lists six serial ports");
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    QVERIFY2(reason.contains(u"No device is behind COM 6"), qPrintable(reason));
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::consoleRefusedByName() {
    // The console is refused from its name alone: the control must not even try to open it.
    ComEnvironment com1(1, QStringLiteral("/dev/console"));
    MSComm comm;
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    QVERIFY2(reason.contains(u"/dev/console") && reason.contains(u"system console"),
             qPrintable(reason));
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::closeCountsUnsentBytes() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    constexpr qsizetype size = 1024 * 1024;
    comm.setOutput(QByteArray(size, 'z'));

    // The far end reads nothing: what reached the pty is sent, the rest is counted exactly.
    const qint64 unsent = comm.close();
    // Some must be left and some must have gone: a pty takes only a small part of 1 MiB while
    // nobody reads.
    QVERIFY(unsent > 0);
    QVERIFY(unsent < size);
    // Sent and unsent have to add up to the whole. Exactly size minus unsent bytes can be read,
    // and the silence after them shows that the close let nothing more through.
    QCOMPARE(pty.readExactly(size - unsent), QByteArray(size - unsent, 'z'));
    QCOMPARE(pty.readAvailable(100), QByteArray());
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::closeWaitsForTheDriverQueue_data() {
    QTest::addColumn<qint64>("perQuery");
    QTest::addColumn<qint64>("unsent");
    QTest::addColumn<int>("discards");
    // At 100 per query the 1000 bytes are gone after ten queries, so nothing is unsent and nothing
    // is dropped. In the other row all 1000 remain, are counted and are dropped in a single
    // discard.
    QTest::newRow("drains within the bound") << qint64(100) << qint64(0) << 0;
    QTest::newRow("held for ever") << qint64(0) << qint64(1000) << 1;
}

// Bytes written to a UART sit in its driver's queue and leave at the baud rate: the close
// waits for them within its one bound, and counts and drops only what is left then.
void TestMSComm::closeWaitsForTheDriverQueue() {
    QFETCH(qint64, perQuery);
    QFETCH(qint64, unsent);
    QFETCH(int, discards);
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    const auto uart = std::make_shared<SlowUart>(1000, perQuery);
    comm.setDriverQueue(uart);
    comm.setPortOpen(true);
    comm.setOutput("sent");
    QCOMPARE(comm.close(), unsent);
    QCOMPARE(uart->discards.load(), discards);
    // The four real bytes reached the pty in both rows, so the unsent count comes from the fake
    // queue alone.
    QCOMPARE(pty.readExactly(4), QByteArray("sent"));
}

void TestMSComm::lowLatencyWhileOpen_data() {
    // The number codes the driver's starting state: 0 for a mode that is off, 1 for on and -1 for
    // no mode at all. The list holds the calls expected over one open and close, in order.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<bool>>("sets");
    QTest::newRow("off: on while open, off again at close") << 0 << QList<bool>{true, false};
    QTest::newRow("already on: left as it is") << 1 << QList<bool>{};
    QTest::newRow("a driver without the mode") << -1 << QList<bool>{};
}

// A USB adapter's driver holds received bytes for its latency timer unless told otherwise: the
// port asks for low latency while open, and the device goes back as it was found.
void TestMSComm::lowLatencyWhileOpen() {
    QFETCH(int, mode);
    QFETCH(QList<bool>, sets);
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    const auto driver =
        std::make_shared<LatencyDriver>(mode < 0 ? std::nullopt : std::optional<bool>(mode == 1));
    comm.setDriverQueue(driver);
    comm.setPortOpen(true);
    // Checked while the port is still open, since the close puts the mode back to false.
    if (mode == 0)
        QCOMPARE(driver->mode, std::optional<bool>(true));
    QCOMPARE(comm.close(), 0);
    QCOMPARE(driver->sets, sets);
}

// A hung-up device ends the close's wait at once, and the message says why.
void TestMSComm::closeRightAfterHangUp() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    QVERIFY(openStoppedByXoff(comm, pty));
    comm.setOutput(QByteArray(100, 'h'));
    pty.closeMaster();
    // The same 100 held bytes would otherwise run into the one-second limit. Here the text must
    // give the disconnection as the cause.
    const QString reason = reasonOf([&] { comm.setPortOpen(false); });
    QVERIFY2(reason.contains(u"100 queued bytes could not be sent: device disconnected"),
             qPrintable(reason));
    QVERIFY(!comm.PortOpen());
}

// The device gets back the line settings it had before the port was opened.
void TestMSComm::closeRestoresLineSettings() {
    PtyPair pty;
    // Echo, line editing, newline translation and 1200 baud all differ from what a raw port at
    // 9600 baud uses, so a setting that was not put back would show.
    termios cooked = pty.attributes();
    cooked.c_lflag |= ECHO | ICANON | ISIG;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    ::cfsetispeed(&cooked, B1200);
    ::cfsetospeed(&cooked, B1200);
    QVERIFY(pty.setAttributes(cooked));
    // Read back rather than taken from the variable, as the kernel may adjust what it is given.
    const termios before = pty.attributes();

    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    // Both kinds of flow control make the open change the input and control flags too, not just
    // the local ones.
    comm.setHandshaking(3);
    comm.setPortOpen(true);
    // Shows that the open really changed something; without this the comparisons below could pass
    // on a device nobody touched.
    QVERIFY(pty.attributes().c_lflag != before.c_lflag);
    QCOMPARE(comm.close(), 0);

    const termios after = pty.attributes();
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(::cfgetospeed(&after), speed_t(B1200));
}

// Output hands its buffer to the I/O thread as it is (QByteArray is shared): no copy of it on
// the user-interface thread, however large.
void TestMSComm::outputHandsOverWithoutCopy() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    const QByteArray bytes(16 * 1024 * 1024, 'b');
    comm.setOutput(bytes);
    // The pty took its few KB at once; the control holds the rest, in the caller's buffer.
    QVERIFY(comm.queuedBytes() > 0 && comm.queuedBytes() < bytes.size());
    // Not detached means that another QByteArray still shares this buffer, here the control's
    // queue. It has to be checked before the pty is read, as the control may let go of the buffer
    // once all is sent.
    QVERIFY(!bytes.isDetached());
    QVERIFY(pty.readExactly(bytes.size(), 60000) == bytes);
    QCOMPARE(comm.close(), 0);
}

// Opened through a symlink, the port is locked under the device's own name, which other
// programs look for.
void TestMSComm::lockNamedAfterTheDevice() {
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("no lock directory this user may write");
    PtyPair pty;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyLINK"));
    QVERIFY(QFile::link(pty.slavePath(), link));
    ComEnvironment com1(1, link);
    MSComm comm;
    comm.setPortOpen(true);
    const QString lock = lockFileOf(pty.slavePath());
    QVERIFY2(QFile::exists(lock), qPrintable(lock));
    // A lock under the link's name would go unseen by a program that opens the device directly, so
    // there must be none.
    QCOMPARE(QDir(QStringLiteral("/var/lock")).entryList({QStringLiteral("LCK..*ttyLINK")}),
             QStringList());
    QCOMPARE(comm.devicePath(), link);
    QCOMPARE(comm.close(), 0);
    // The close removes the lock file, otherwise the device would go on looking taken.
    QVERIFY(!QFile::exists(lock));
}

// A lock file left by a process that is gone, which this user may not remove, is named as
// what it is rather than as a program using the port.
void TestMSComm::staleLockNamesItsDeadOwner() {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        QSKIP("needs root and setpriv(1) to leave a lock another user cannot remove");
    PtyPair pty;
    // Open to everyone, so the only thing that can stop the child is the lock file and not the
    // device's permissions.
    QCOMPARE(::chmod(QFile::encodeName(pty.slavePath()).constData(), 0666), 0);
    // Forking a child that ends at once and waiting for it yields a process id that has just gone
    // out of use. _exit keeps the child from running this program's exit handlers.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    QVERIFY(gone > 0);
    QCOMPARE(::waitpid(gone, nullptr, 0), gone);

    QFile lock(lockFileOf(pty.slavePath()));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    // QLockFile's layout: process id, application name and host name, one to a line. The host must
    // be this machine, since a process id can only be checked against the processes of its own
    // host.
    lock.write(QByteArray::number(gone) + "\nquillon\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    lock.close();
    // QVERIFY returns from the function when it fails, so the guard is needed to remove the file
    // on every way out.
    const auto removeLock = qScopeGuard([&] { lock.remove(); });

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childOpenVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("QUILLON_COM1"), pty.slavePath());
    child.setProcessEnvironment(environment);
    child.start(setpriv,
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(10000));
    const QString reason = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    QVERIFY2(reason.contains(lock.fileName()), qPrintable(reason));
    // For a process id of 4321 the text must contain "process 4321, which is gone".
    QVERIFY2(reason.contains(QStringLiteral("process %1, which is gone").arg(gone)),
             qPrintable(reason));
    QVERIFY2(!reason.contains(u"in use by another program"), qPrintable(reason));
}

void TestMSComm::portOpenFalseThrowsWithCount() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    QVERIFY(openStoppedByXoff(comm, pty));
    comm.setOutput(QByteArray(100, 'h'));

    // close() returns the count, while setting PortOpen to false reports it by throwing. The XOFF
    // is still in force, so none of the 100 bytes can leave, and the port ends up closed in spite
    // of the error.
    const QString reason = reasonOf([&] { comm.setPortOpen(false); });
    QVERIFY2(reason.contains(u"100 queued bytes could not be sent within one second"),
             qPrintable(reason));
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::reopenAfterClose() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    // Repeated rounds on one control and one device show that each close gives back whatever would
    // make the next open fail.
    for (int round = 0; round < 3; ++round) {
        comm.setPortOpen(true);
        QVERIFY(pty.writeAll("ping"));
        QCOMPARE(inputUntil(comm, 4, 2000), QByteArray("ping"));
        comm.setOutput("pong");
        QCOMPARE(pty.readExactly(4), QByteArray("pong"));
        // "pong" was read before this, so nothing is left to send and the close does not throw.
        comm.setPortOpen(false);
    }
}

int main(int argc, char** argv) {
    // Created before either role starts, as applicationFilePath, which the tests use to start this
    // program again, needs it.
    QCoreApplication app(argc, argv);
    // Tested before anything else, so that a child makes its one open and does not run the whole
    // suite, which would start children of its own.
    if (qEnvironmentVariableIsSet(childOpenVariable))
        return openAndReport();
    TestMSComm test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mscomm.moc"
