/*
 * Drives one interactive bash over a pseudo-terminal and checks what a TAB does to half-typed
 * quillon commands. Setup starts the shell on the slave side, and the tests then write keys to the
 * terminal and collect the output until it falls quiet. One table checks the line that readline
 * ends up holding, the other the choices it prints. All rows share the same shell, so each has to
 * read its output to the end and empty the input line before the next begins.
 */
#include "support/PtyPair.h"

#include "serial/PortDevices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <termios.h>

namespace {

const QString kBashCompletion = QStringLiteral("/usr/share/bash-completion/bash_completion");

} // namespace

// The completion as a user meets it: an interactive bash on a terminal, readline and
// bash-completion loaded as Debian loads them, the TAB key pressed.
class tst_Completion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void completesTheWord_data();
    void completesTheWord();
    void listsTheChoices_data();
    void listsTheChoices();

private:
    // What the terminal shows until it has been quiet for a while.
    QByteArray settle();
    // Returns void because QVERIFY leaves the function with a plain return; a failed write marks
    // the test as failed, but the caller carries on.
    void type(const QByteArray& keys) { QVERIFY(m_terminal.writeAll(keys)); }
    // The line as readline holds it after the keys, read back through echo.
    QString lineAfter(const QByteArray& keys);

    // Declared first and so destroyed last, after the process and the temporary directory.
    PtyPair m_terminal;
    QProcess m_bash;
    QTemporaryDir m_files;
};

void tst_Completion::initTestCase() {
    QVERIFY2(QFile::exists(kBashCompletion), "bash-completion is not installed (make deps)");
    QVERIFY(m_terminal.isValid() && m_files.isValid());
    termios line = m_terminal.attributes();
    // Readline decides from the terminal's ECHO flag whether to display what is typed, so the flag
    // has to be set before bash starts.
    line.c_lflag |= ICANON | ECHO;
    QVERIFY(m_terminal.setAttributes(line));
    QVERIFY(
        QFile::link(m_terminal.slavePath(), m_files.filePath(QStringLiteral("usb-Quillon-cable"))));
    // The files the emulation's options are completed to.
    for (const char* name : {"slave.rules", "poll.sends"}) {
        // The files stay empty, since completion needs only their names.
        QFile file(m_files.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Starts out empty rather than as a copy of the caller's environment, so personal shell and
    // readline settings cannot change the results.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    environment.insert(QStringLiteral("HOME"), m_files.path());
    environment.insert(QStringLiteral("INPUTRC"), QStringLiteral("/dev/null"));
    m_bash.setProcessEnvironment(environment);
    m_bash.setStandardInputFile(m_terminal.slavePath());
    m_bash.setStandardOutputFile(m_terminal.slavePath());
    m_bash.setStandardErrorFile(m_terminal.slavePath());
    // The new session takes the terminal on standard input as its controlling terminal, which an
    // interactive bash needs for job control.
    m_bash.start(QStringLiteral("setsid"),
                 {QStringLiteral("--ctty"), QStringLiteral("bash"), QStringLiteral("--norc"),
                  QStringLiteral("--noprofile"), QStringLiteral("-i")});
    QVERIFY(m_bash.waitForStarted());
    m_terminal.releaseSlave();
    // One TAB must list ambiguous choices at once, with no question, pager or bell mixed into the
    // output. Ctrl+G is bound to print READLINE_LINE between markers. The cd comes last and makes
    // relative words such as ./usb-Q resolve in the temporary directory.
    type("PS1='$ '; bind 'set show-all-if-ambiguous on'; bind 'set completion-query-items 0'; "
         "bind 'set page-completions off'; bind 'set bell-style none'; "
         "bind -x '\"\\C-g\": printf \"<line>%s</line>\\n\" \"$READLINE_LINE\"'; source " +
         QFile::encodeName(kBashCompletion) + "; source " +
         QFile::encodeName(QStringLiteral(QUILLON_COMPLETION)) + "; cd " +
         QFile::encodeName(m_files.path()) + "\n");
    // Drains the echo of the setup command, which itself contains the <line> markers that
    // lineAfter() searches for.
    settle();
}

void tst_Completion::cleanupTestCase() {
    type("exit\n");
    if (!m_bash.waitForFinished(5000))
        m_bash.kill();
}

QByteArray tst_Completion::settle() {
    QByteArray shown;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QByteArray more = m_terminal.readAvailable(400);
        // An empty read ends the wait; the clock stops it after about ten seconds if output keeps
        // coming.
        if (more.isEmpty() || clock.elapsed() > 10000)
            return shown;
        shown += more;
    }
}

QString tst_Completion::lineAfter(const QByteArray& keys) {
    type(keys);
    // The completion's own output is discarded here, so the next read holds what Ctrl+G prints.
    settle();
    // Ctrl+G prints readline's line (bound below); Ctrl+U empties it for the next row.
    type("\x07");
    const QString shown = QString::fromLocal8Bit(settle());
    type("\x15");
    settle();
    static const QRegularExpression printed(QStringLiteral("<line>(.*)</line>"));
    // Without a match this is an empty string, which fails the comparison in every row.
    return printed.match(shown).captured(1);
}

void tst_Completion::completesTheWord_data() {
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QString>("line");
    QTest::newRow("an option") << QByteArray("quillon --hands\t") << "quillon --handshake ";
    QTest::newRow("flow control") << QByteArray("quillon --handshake x\t")
                                  << "quillon --handshake xonxoff ";
    QTest::newRow("after =") << QByteArray("quillon --handshake=rt\t")
                             << "quillon --handshake=rtscts ";
    QTest::newRow("pass-through") << QByteArray("quillon --pa\t") << "quillon --pass ";
    QTest::newRow("baud rate") << QByteArray("quillon --settings 1152\t")
                               << "quillon --settings 115200,";
    QTest::newRow("parity") << QByteArray("quillon --settings=19200,E\t")
                            << "quillon --settings=19200,E,";
    QTest::newRow("a device by its path")
        << QByteArray("quillon --com 2=./usb-Q\t") << "quillon --com 2=./usb-Quillon-cable ";
    // Bash by default also breaks words at =, so this row checks that --com=3= survives when
    // ./usb- grows to ./usb-Quillon-cable.
    QTest::newRow("a device after --com=")
        << QByteArray("quillon --com=3=./usb-\t") << "quillon --com=3=./usb-Quillon-cable ";
    QTest::newRow("a remote port")
        << QByteArray("quillon --com 4=rfc\t") << "quillon --com 4=rfc2217://";
    QTest::newRow("a rules file") << QByteArray("quillon --rules ./slave.ru\t")
                                  << "quillon --rules ./slave.rules ";
    QTest::newRow("a send list file")
        << QByteArray("quillon --send-list=./poll.se\t") << "quillon --send-list=./poll.sends ";
}

void tst_Completion::completesTheWord() {
    QFETCH(QByteArray, typed);
    QFETCH(QString, line);
    QCOMPARE(lineAfter(typed), line);
}

void tst_Completion::listsTheChoices_data() {
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QStringList>("never");
    QTest::newRow("every option") << QByteArray("quillon --\t")
                                  << QStringList{"--help",      "--version",  "--list-ports",
                                                 "--com",       "--settings", "--pass",
                                                 "--handshake", "--open",     "--capture",
                                                 "--rules",     "--send-list"}
                                  << QStringList{};
    QTest::newRow("port numbers") << QByteArray("quillon --com \t")
                                  << QStringList{"1=", "2=", "3=", "4=", "5=", "6="}
                                  << QStringList{"0=", "7="};
    QStringList consoles;
    // The trailing space ends the name, so /dev/ttyS1 would not be found inside /dev/ttyS10.
    for (const QString& console : PortDevices::systemConsoleDevices())
        consoles << console + u' ';
    QTest::newRow("devices") << QByteArray("quillon --com 1=\t")
                             << QStringList{"rfc2217://", "socket://"} << consoles;
    // 0 is a valid choice here, while the --com row above rules out 0=.
    QTest::newRow("pass-through ports")
        << QByteArray("quillon --pass \t") << QStringList{"0", "1", "2", "3", "4", "5", "6"}
        << QStringList{"7"};
    QTest::newRow("flow control") << QByteArray("quillon --handshake \t")
                                  << QStringList{"none", "xonxoff", "rtscts", "both"}
                                  << QStringList{};
    QTest::newRow("stop bits") << QByteArray("quillon --settings 9600,N,8,\t")
                               << QStringList{"9600,N,8,1", "9600,N,8,2"} << QStringList{};
}

void tst_Completion::listsTheChoices() {
    QFETCH(QByteArray, typed);
    QFETCH(QStringList, choices);
    QFETCH(QStringList, never);
    type(typed);
    // The added space lets a name at the very end of the output match an entry that ends in a
    // space.
    const QString shown = QString::fromLocal8Bit(settle()) + u' ';
    // Ctrl+U: the next row starts on an empty line.
    type("\x15");
    settle();
    // Drops the first line, the echo of the typed command, so its own text cannot count as a
    // choice. If nothing was listed there is no second line, and the first expected choice fails.
    const QString listing = shown.section(u'\n', 1);
    for (const QString& choice : choices)
        QVERIFY2(listing.contains(choice),
                 qPrintable(choice + QStringLiteral(" not in:\n") + shown));
    for (const QString& choice : never)
        QVERIFY2(!listing.contains(choice), qPrintable(choice + QStringLiteral(" in:\n") + shown));
}

// Needs no display, as only a core application is created.
QTEST_GUILESS_MAIN(tst_Completion)
#include "tst_completion.moc"
