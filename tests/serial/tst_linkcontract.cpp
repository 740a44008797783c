#include "serial/RemoteLink.h"
#include "serial/TtyLink.h"
#include "support/LinkThread.h"
#include "support/PtyPair.h"
#include "support/Ser2net.h"
#include "support/TestBytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <thread>

// What every link promises, run against each link the factory makes: the local device on a
// pty, and a pty behind ser2net through RFC 2217 and through raw TCP.

namespace {

constexpr int waitMs = 120000;
constexpr qsizetype bulkBytes = 1024 * 1024;

// The device at the other end of the link under test: the pty the far device writes and
// reads, the names the factory gets, and how to take the device away.
class FarSide {
public:
    virtual ~FarSide() = default;
    // Empty when the far side runs; otherwise why it does not.
    [[nodiscard]] virtual QString problem() const = 0;
    [[nodiscard]] virtual QString device() const = 0;
    // Another name for the same device.
    [[nodiscard]] virtual QString sameDevice() const = 0;
    // The name of another device of the same kind.
    [[nodiscard]] virtual QString otherDevice() const = 0;
    virtual PtyPair& pty() = 0;
    // The device goes away as an unplugged adapter or a stopped server does.
    virtual void cut() = 0;
};

class PtyFarSide : public FarSide {
public:
    PtyFarSide() { QFile::link(m_pty.slavePath(), m_dir.filePath(QStringLiteral("ttyLINK"))); }
    QString problem() const override {
        return m_pty.isValid() && m_other.isValid() ? QString() : QStringLiteral("no pty");
    }
    QString device() const override { return m_pty.slavePath(); }
    QString sameDevice() const override { return m_dir.filePath(QStringLiteral("ttyLINK")); }
    QString otherDevice() const override { return m_other.slavePath(); }
    PtyPair& pty() override { return m_pty; }
    void cut() override { m_pty.closeMaster(); }

private:
    PtyPair m_pty;
    PtyPair m_other;
    QTemporaryDir m_dir;
};

class Ser2netFarSide : public FarSide {
public:
    explicit Ser2netFarSide(RemoteProtocol protocol) : m_protocol(protocol) {}
    QString problem() const override { return m_server.problem(); }
    QString device() const override { return m_server.url(m_protocol); }
    // The scheme is read without regard to case.
    QString sameDevice() const override { return device().toUpper(); }
    QString otherDevice() const override {
        return m_server.url(m_protocol == RemoteProtocol::Rfc2217 ? RemoteProtocol::RawTcp
                                                                  : RemoteProtocol::Rfc2217);
    }
    PtyPair& pty() override { return m_server.pty(); }
    void cut() override { m_server.stop(); }

private:
    RemoteProtocol m_protocol;
    Ser2net m_server;
};

using FarSideMaker = std::function<std::unique_ptr<FarSide>()>;

} // namespace

class TestLinkContract : public QObject {
    Q_OBJECT

public:
    explicit TestLinkContract(FarSideMaker makeFarSide) : m_makeFarSide(std::move(makeFarSide)) {}

private slots:
    void init();
    void cleanup();
    void allByteValuesBothWays();
    void bulkEachWay();
    void closeSendsWhatIsQueued();
    void readingHeldAndResumed();
    void finishReadingTakesWhatArrived();
    void failureReportedOnce();
    void reopenAfterClose();
    void identityNamesTheDevice();

private:
    // The link on the far side's device, opened at 9600,N,8,1.
    std::unique_ptr<LinkThread<>> openLink() {
        auto link = std::make_unique<LinkThread<>>(m_far->device());
        if (!link->made().isEmpty() || !link->open().isEmpty())
            return nullptr;
        return link;
    }

    FarSideMaker m_makeFarSide;
    std::unique_ptr<FarSide> m_far;
};

void TestLinkContract::init() {
    m_far = m_makeFarSide();
    if (!m_far->problem().isEmpty())
        QSKIP(qPrintable(m_far->problem()));
}

void TestLinkContract::cleanup() {
    m_far.reset();
}

void TestLinkContract::allByteValuesBothWays() {
    const auto link = openLink();
    QVERIFY(link);
    // Every value, twice, and 0xFF in a run, so that an escape meets every neighbour.
    const QByteArray data = allByteValues() + allByteValues() + QByteArray(5, char(255));
    link->write(data);
    QCOMPARE(m_far->pty().readExactly(data.size(), waitMs), data);
    QVERIFY(m_far->pty().writeAll(data));
    QCOMPARE(link->receivedUntil(data.size()), data);
    QCOMPARE(link->close(), 0);
    QVERIFY(link->failures().isEmpty());
}

void TestLinkContract::bulkEachWay() {
    const auto link = openLink();
    QVERIFY(link);
    const QByteArray out = randomBytes(bulkBytes, 7);
    link->write(out);
    QVERIFY(m_far->pty().readExactly(out.size(), waitMs) == out);

    const QByteArray in = randomBytes(bulkBytes, 11);
    QVERIFY(m_far->pty().writeAll(in, waitMs));
    const QByteArray got = link->receivedUntil(in.size());
    QCOMPARE(got.size(), in.size());
    QVERIFY(got == in);
    QCOMPARE(link->close(), 0);
    QVERIFY(link->failures().isEmpty());
}

// The close sends what is still queued while the far device reads, and loses none of it.
void TestLinkContract::closeSendsWhatIsQueued() {
    const auto link = openLink();
    QVERIFY(link);
    // Small enough that a loaded machine's ser2net passes it on within the close's second: a
    // server that still holds bytes when the close gives up loses them with the connection.
    const QByteArray out = randomBytes(32 * 1024, 3);
    // The far device reads without a pause, as a line takes what it is given: ser2net flushes
    // what its pty still holds a few milliseconds after the client leaves, since a pty reports
    // nothing queued, and a reader that lags behind by that much loses it there.
    QByteArray arrived;
    std::thread reader([&] { arrived = m_far->pty().readExactly(out.size(), waitMs); });
    link->write(out);
    const qint64 unsent = link->close();
    reader.join();
    QCOMPARE(unsent, 0);
    QCOMPARE(arrived.size(), out.size());
    QVERIFY(arrived == out);
}

// While reading is off the bytes stay with the transport, and come, all of them, once it is
// on again.
void TestLinkContract::readingHeldAndResumed() {
    const auto link = openLink();
    QVERIFY(link);
    link->setReading(false);
    QVERIFY(m_far->pty().writeAll("held back"));
    QThread::msleep(300);
    QCOMPARE(link->takeReceived(), QByteArray());
    link->setReading(true);
    QCOMPARE(link->receivedUntil(9), QByteArray("held back"));
    QCOMPARE(link->close(), 0);
}

void TestLinkContract::finishReadingTakesWhatArrived() {
    const auto link = openLink();
    QVERIFY(link);
    link->setReading(false);
    QVERIFY(m_far->pty().writeAll("arrived"));
    QThread::msleep(300);
    link->finishReading();
    QCOMPARE(link->takeReceived(), QByteArray("arrived"));

    QVERIFY(m_far->pty().writeAll("too late"));
    QThread::msleep(300);
    link->setReading(true);
    QThread::msleep(100);
    QCOMPARE(link->takeReceived(), QByteArray());
    QCOMPARE(link->close(), 0);
}

// A device that goes away is reported once, after what it sent before; nothing spins on it,
// and what is written to it then is counted as not sent.
void TestLinkContract::failureReportedOnce() {
    const auto link = openLink();
    QVERIFY(link);
    QVERIFY(m_far->pty().writeAll("last words"));
    QCOMPARE(link->receivedUntil(10), QByteArray("last words"));
    m_far->cut();
    QVERIFY(QTest::qWaitFor([&] { return !link->failures().isEmpty(); }, waitMs));
    QCOMPARE(link->failures(), QStringList{QStringLiteral("device disconnected")});

    QThread::msleep(100);
    const double before = processCpuSeconds();
    QThread::msleep(500);
    const double spent = processCpuSeconds() - before;
    qInfo("CPU over half a second after the device went: %.4f s", spent);
    QVERIFY2(spent < 0.05, qPrintable(QString::number(spent)));

    QVERIFY(!link->query([](SerialLink& l) { return l.isOpen(); }));
    link->write("lost");
    QVERIFY(link->close() >= 4);
    QCOMPARE(link->failures().size(), 1);
}

void TestLinkContract::reopenAfterClose() {
    const auto link = openLink();
    QVERIFY(link);
    QCOMPARE(link->close(), 0);
    QCOMPARE(link->open(), QString());
    link->write(allByteValues());
    QCOMPARE(m_far->pty().readExactly(256, waitMs), allByteValues());
    QCOMPARE(link->close(), 0);
}

// Two names of one device give one identity, which the same-device check compares; another
// device gives another.
void TestLinkContract::identityNamesTheDevice() {
    LinkThread<> link(m_far->device());
    LinkThread<> same(m_far->sameDevice());
    LinkThread<> other(m_far->otherDevice());
    QCOMPARE(link.made(), QString());
    QCOMPARE(same.made(), QString());
    QCOMPARE(other.made(), QString());
    const auto identity = [](SerialLink& l) { return l.identity(); };
    const QString mine = link.query(identity);
    QVERIFY(!mine.isEmpty());
    QCOMPARE(same.query(identity), mine);
    QVERIFY(other.query(identity) != mine);
}

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    int failed = 0;
    const auto run = [&](const char* name, FarSideMaker maker) {
        std::printf("*** The link contract on %s\n", name);
        TestLinkContract contract(std::move(maker));
        failed += QTest::qExec(&contract, argc, argv);
    };
    run("a local device (a pty)", [] { return std::make_unique<PtyFarSide>(); });
    run("RFC 2217 (ser2net)",
        [] { return std::make_unique<Ser2netFarSide>(RemoteProtocol::Rfc2217); });
    run("raw TCP (ser2net)",
        [] { return std::make_unique<Ser2netFarSide>(RemoteProtocol::RawTcp); });
    return failed;
}

#include "tst_linkcontract.moc"
