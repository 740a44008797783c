#include "serial/MSComm.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// Points QUILLON_COM<n> at a device for the life of the object.
class ComEnvironment {
public:
    ComEnvironment(int port, const QString& path)
        : m_name(QStringLiteral("QUILLON_COM%1").arg(port).toLatin1()) {
        qputenv(m_name.constData(), QFile::encodeName(path));
    }
    ~ComEnvironment() { qunsetenv(m_name.constData()); }
    ComEnvironment(const ComEnvironment&) = delete;
    ComEnvironment& operator=(const ComEnvironment&) = delete;

private:
    QByteArray m_name;
};

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QByteArray allByteValues() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Takes Input until count bytes came or timeoutMs passed, holding the thread holdMs between
// reads as the user-interface thread is held by the LED flashes.
QByteArray inputUntil(MSComm& comm, qsizetype count, int timeoutMs, int holdMs = 1) {
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && clock.elapsed() < timeoutMs) {
        got += comm.Input();
        QThread::msleep(holdMs);
    }
    return got;
}

// The reason of the CommError that call throws, or empty when it throws none.
// Opens with XON/XOFF and has the far end send XOFF, so that output is held from now on.
bool openStoppedByXoff(MSComm& comm, PtyPair& pty) {
    comm.setHandshaking(1);
    comm.setPortOpen(true);
    const bool sent = pty.writeAll(QByteArray(1, '\x13'));
    QThread::msleep(50);
    return sent;
}

QString reasonOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CommError& error) {
        return error.reason().isEmpty() ? QStringLiteral("(empty reason)") : error.reason();
    }
    return {};
}

// With this variable set the test program only opens COM 1 and prints the outcome; the
// permission test runs it as another user.
constexpr char childOpenVariable[] = "TST_MSCOMM_OPEN_AND_REPORT";

int openAndReport() {
    MSComm comm;
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    std::puts(qPrintable(reason.isEmpty() ? QStringLiteral("opened") : reason));
    return 0;
}

} // namespace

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
    void commPort();
    void openTwiceIsNoOp();
    void allByteValuesOut();
    void allByteValuesIn();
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
    void permissionDenied();
    void noSuchDeviceFile();
    void notASerialDevice_data();
    void notASerialDevice();
    void noDeviceBehindNumber();
    void closeCountsUnsentBytes();
    void portOpenFalseThrowsWithCount();
    void reopenAfterClose();
};

void TestMSComm::defaults() {
    MSComm comm;
    QCOMPARE(comm.CommPort(), 1);
    QCOMPARE(comm.Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(comm.Handshaking(), 0);
    QVERIFY(!comm.PortOpen());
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
    QTest::newRow("odd baud") << "1234567,N,8,1" << true;
    QTest::newRow("baud 1") << "1,N,8,1" << true;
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
    QTest::newRow("stop 1,5") << "9600,N,8,1,5" << false;
    QTest::newRow("stop 1.50") << "9600,N,8,1.50" << false;
    QTest::newRow("stop 2.0") << "9600,N,8,2.0" << false;
}

void TestMSComm::settingsTexts() {
    QFETCH(QString, text);
    QFETCH(bool, valid);

    MSComm comm;
    comm.setSettings(QStringLiteral("4800,E,7,2"));
    const QString reason = reasonOf([&] { comm.setSettings(text); });
    if (valid) {
        QCOMPARE(reason, QString());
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
    const termios before = pty.attributes();
    QCOMPARE(cfgetospeed(&before), speed_t(B9600));

    comm.setSettings(QStringLiteral("19200,N,8,2"));
    QCOMPARE(comm.Settings(), QStringLiteral("19200,N,8,2"));
    const termios tio = pty.attributes();
    QCOMPARE(cfgetospeed(&tio), speed_t(B19200));

    QVERIFY(!reasonOf([&] { comm.setSettings(QStringLiteral("19200,Q,8,2")); }).isEmpty());
    QCOMPARE(comm.Settings(), QStringLiteral("19200,N,8,2"));
}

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
    QCOMPARE(bool(tio.c_iflag & IXON), software);
    QCOMPARE(bool(tio.c_iflag & IXOFF), software);
    QCOMPARE(bool(tio.c_iflag & IXANY), false);
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), hardware);
}

void TestMSComm::handshakingWhileOpen() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    for (int value : {3, 1, 2, 0}) {
        comm.setHandshaking(value);
        const termios tio = pty.attributes();
        QCOMPARE(bool(tio.c_iflag & IXON), value == 1 || value == 3);
        QCOMPARE(bool(tio.c_iflag & IXANY), false);
        QCOMPARE(bool(tio.c_cflag & CRTSCTS), value >= 2);
    }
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
    QCOMPARE(pty.readAvailable(200), QByteArray());
    // Without IXANY an ordinary byte must not restart the output.
    QVERIFY(pty.writeAll("a"));
    QCOMPARE(pty.readAvailable(200), QByteArray());
    QVERIFY(pty.writeAll(QByteArray(1, '\x11')));
    QCOMPARE(pty.readExactly(4), QByteArray("held"));
    QCOMPARE(inputUntil(comm, 1, 2000), QByteArray("a"));
}

void TestMSComm::commPort() {
    MSComm comm;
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
    const QString reason = reasonOf([&] { comm.setCommPort(3); });
    QVERIFY2(reason.contains(u"COM 2") && reason.contains(u"open"), qPrintable(reason));
    QCOMPARE(comm.CommPort(), 2);
    QCOMPARE(reasonOf([&] { comm.setCommPort(2); }), QString());
    QCOMPARE(comm.devicePath(), pty.slavePath());
}

void TestMSComm::openTwiceIsNoOp() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    QCOMPARE(reasonOf([&] { comm.setPortOpen(true); }), QString());
    QVERIFY(comm.PortOpen());
    comm.setOutput("x");
    QCOMPARE(pty.readExactly(1), QByteArray("x"));
}

void TestMSComm::allByteValuesOut() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    comm.setOutput(allByteValues());
    QCOMPARE(pty.readExactly(256), allByteValues());
    QCOMPARE(pty.readAvailable(100), QByteArray());
}

void TestMSComm::allByteValuesIn() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    QVERIFY(pty.writeAll(allByteValues()));
    QCOMPARE(inputUntil(comm, 256, 5000), allByteValues());
    QThread::msleep(100);
    QCOMPARE(comm.Input(), QByteArray());
}

void TestMSComm::bulkBothWays_data() {
    QTest::addColumn<int>("holdMs");
    QTest::newRow("reading all the time") << 1;
    QTest::newRow("held 100 ms between reads") << 100;
}

void TestMSComm::bulkBothWays() {
    QFETCH(int, holdMs);
    constexpr qsizetype size = 4 * 1024 * 1024;
    const QByteArray toDevice = randomBytes(size, 1);
    const QByteArray fromDevice = randomBytes(size, 2);

    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);

    // The far end writes and reads at once, at full speed, whatever the test thread does.
    QByteArray farEndGot;
    std::atomic<bool> farEndDone{false};
    std::thread farEnd([&] {
        qsizetype written = 0;
        char buffer[65536];
        QElapsedTimer clock;
        clock.start();
        while ((written < size || farEndGot.size() < size) && clock.elapsed() < 60000) {
            pollfd p{pty.master(), short(POLLIN | (written < size ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
                if (n > 0)
                    farEndGot.append(buffer, n);
            }
            if ((p.revents & POLLOUT) && written < size) {
                const ssize_t n = ::write(pty.master(), fromDevice.constData() + written,
                                          std::min<qsizetype>(size - written, 65536));
                if (n > 0)
                    written += n;
            }
        }
        farEndDone = true;
    });

    QElapsedTimer clock;
    clock.start();
    comm.setOutput(toDevice);
    QVERIFY(clock.elapsed() < 250);
    const QByteArray got = inputUntil(comm, size, 60000, holdMs);
    farEnd.join();
    qInfo("4 MiB each way in %lld ms", qint64(clock.elapsed()));

    QCOMPARE(got.size(), size);
    QVERIFY(got == fromDevice);
    QCOMPARE(farEndGot.size(), size);
    QVERIFY(farEndGot == toDevice);
    QCOMPARE(comm.close(), 0);
}

void TestMSComm::inputNeverWaitsOutputReturnsAtOnce() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100; ++i)
        QCOMPARE(comm.Input(), QByteArray());
    QVERIFY(clock.elapsed() < 500);

    // The master reads nothing, so almost all of this stays queued.
    clock.restart();
    comm.setOutput(QByteArray(8 * 1024 * 1024, 'x'));
    comm.setOutput(QByteArray());
    QVERIFY(clock.elapsed() < 250);
}

void TestMSComm::closedPortAccess() {
    MSComm comm;
    QVERIFY(reasonOf([&] { (void)comm.Input(); }).contains(u"not open"));
    QVERIFY(reasonOf([&] { comm.setOutput("x"); }).contains(u"not open"));
    QCOMPARE(reasonOf([&] { comm.setPortOpen(false); }), QString());
}

void TestMSComm::hangUp_data() {
    QTest::addColumn<bool>("outputFirst");
    QTest::newRow("Input") << false;
    QTest::newRow("Output") << true;
}

void TestMSComm::hangUp() {
    QFETCH(bool, outputFirst);
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    QVERIFY(pty.writeAll("hello"));
    QCOMPARE(inputUntil(comm, 5, 2000), QByteArray("hello"));

    pty.closeMaster();
    QThread::msleep(100);
    const double before = processCpuSeconds();
    QThread::msleep(1000);
    const double spent = processCpuSeconds() - before;
    qInfo("CPU over one second after the hang-up: %.4f s", spent);
    QVERIFY2(spent < 0.1, qPrintable(QString::number(spent)));

    QVERIFY(comm.PortOpen());
    const QString reason = outputFirst ? reasonOf([&] { comm.setOutput("x"); })
                                       : reasonOf([&] { (void)comm.Input(); });
    QVERIFY2(reason.contains(u"device disconnected"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 1") && reason.contains(pty.slavePath()), qPrintable(reason));
    QVERIFY(reasonOf([&] { (void)comm.Input(); }).contains(u"device disconnected"));
    QVERIFY(comm.PortOpen());
    QCOMPARE(comm.close(), outputFirst ? 0 : 0);
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::hangUpKeepsBytesReceivedBefore() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    QVERIFY(pty.writeAll("last words"));
    QThread::msleep(200);
    pty.closeMaster();
    QThread::msleep(200);
    QCOMPARE(comm.Input(), QByteArray("last words"));
    QVERIFY(reasonOf([&] { (void)comm.Input(); }).contains(u"device disconnected"));
}

void TestMSComm::flockHolderMeansInUse() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    const int holder =
        ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);

    MSComm comm;
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    QVERIFY2(reason.contains(u"in use by another program"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 1") && reason.contains(pty.slavePath()), qPrintable(reason));
    QVERIFY(!comm.PortOpen());

    ::close(holder);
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
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
    QCOMPARE(errno, EWOULDBLOCK);
    QCOMPARE(comm.close(), 0);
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
    QVERIFY2(reason.contains(u"same device as COM 1"), qPrintable(reason));
    QVERIFY(!second.PortOpen());
    QVERIFY(first.PortOpen());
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
    const QString reason = reasonOf([&] { pass.setPortOpen(true); });
    QVERIFY2(reason.contains(u"same device as COM 1"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 2") && reason.contains(link), qPrintable(reason));
    QVERIFY(!pass.PortOpen());

    QCOMPARE(main.close(), 0);
    pass.setPortOpen(true);
    QVERIFY(pass.PortOpen());
    QCOMPARE(pass.devicePath(), link);
}

namespace {

// Root passes every permission check, so as root the open runs as nobody in a child; as
// anyone else, the test takes its own rights on the slave away.
QString openAsSomeoneWithoutAccess(const QString& slavePath) {
    if (::geteuid() != 0) {
        if (::chmod(QFile::encodeName(slavePath).constData(), 0) != 0)
            return QStringLiteral("(chmod failed)");
        ComEnvironment com1(1, slavePath);
        MSComm comm;
        return reasonOf([&] { comm.setPortOpen(true); });
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return {};
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childOpenVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("QUILLON_COM1"), slavePath);
    child.setProcessEnvironment(environment);
    child.start(setpriv,
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath()});
    if (!child.waitForFinished(10000))
        return QStringLiteral("(the child did not finish)");
    return QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
}

} // namespace

void TestMSComm::permissionDenied() {
    PtyPair pty;
    const QByteArray slave = QFile::encodeName(pty.slavePath());
    QCOMPARE(::chmod(slave.constData(), 0620), 0);
    struct stat st {};
    QCOMPARE(::stat(slave.constData(), &st), 0);
    const group* owner = ::getgrgid(st.st_gid);
    QVERIFY(owner);

    const QString reason = openAsSomeoneWithoutAccess(pty.slavePath());
    if (reason.isEmpty())
        QSKIP("running as root without setpriv(1): no user to be denied");
    QVERIFY2(reason.contains(u"Permission"), qPrintable(reason));
    QVERIFY2(reason.contains(QStringLiteral("\"%1\"").arg(QString::fromLocal8Bit(owner->gr_name))),
             qPrintable(reason));
    QVERIFY2(reason.contains(u"log in again"), qPrintable(reason));
    QVERIFY2(reason.contains(u"COM 1") && reason.contains(pty.slavePath()), qPrintable(reason));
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
    QTest::newRow("character device that is no tty") << "/dev/null";
    QTest::newRow("directory") << "/dev";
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
    if (!comm.devicePath().isEmpty())
        QSKIP("this machine lists six serial ports");
    const QString reason = reasonOf([&] { comm.setPortOpen(true); });
    QVERIFY2(reason.contains(u"No device is behind COM 6"), qPrintable(reason));
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::closeCountsUnsentBytes() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    constexpr qsizetype size = 1024 * 1024;
    comm.setOutput(QByteArray(size, 'z'));
    QThread::msleep(100);

    QElapsedTimer clock;
    clock.start();
    const qint64 unsent = comm.close();
    const qint64 took = clock.elapsed();
    qInfo("close took %lld ms, %lld bytes unsent", took, unsent);
    QVERIFY(unsent > 0);
    QVERIFY(unsent < size);
    QVERIFY(took >= 900 && took < 3000);
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::portOpenFalseThrowsWithCount() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    QVERIFY(openStoppedByXoff(comm, pty));
    comm.setOutput(QByteArray(100, 'h'));

    const QString reason = reasonOf([&] { comm.setPortOpen(false); });
    QVERIFY2(reason.contains(u"100 queued bytes could not be sent"), qPrintable(reason));
    QVERIFY(!comm.PortOpen());
}

void TestMSComm::reopenAfterClose() {
    PtyPair pty;
    ComEnvironment com1(1, pty.slavePath());
    MSComm comm;
    for (int round = 0; round < 3; ++round) {
        comm.setPortOpen(true);
        QVERIFY(pty.writeAll("ping"));
        QCOMPARE(inputUntil(comm, 4, 2000), QByteArray("ping"));
        comm.setOutput("pong");
        QCOMPARE(pty.readExactly(4), QByteArray("pong"));
        comm.setPortOpen(false);
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childOpenVariable))
        return openAndReport();
    TestMSComm test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mscomm.moc"
