/*
 * Checks the system information report and the ways the About window's StartSysInfo() can end: an
 * external viewer starts, the program's own window opens, or a message says the information is
 * unavailable. The tests choose the outcome through two process-wide settings, the PATH variable
 * and the replaceable Registry, with a small shell script standing in for the viewer. The report
 * and driver names are compared with what Qt and the id command say about the same machine.
 * Message boxes are collected in a list, and cleanup() restores PATH and unloads both windows
 * after each test.
 */
#include "support/PtyPair.h"

#include "windows/Registry.h"
#include "windows/SystemInfo.h"
#include "windows/frmAbout.h"
#include "windows/frmSysInfo.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Twips.h"

#include "serial/PortDevices.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A stand-in viewer: it notes its arguments in a file beside itself.
bool writeViewer(const QString& path) {
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // Writes the argument count and then each argument, all ended by "|", to the script's own path
    // plus ".ran". No arguments give "0|"; a single argument x would give "1|x|".
    script.write("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$0.ran\"\n");
    // Closing flushes the text, so the script is complete before anything runs it.
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_SysInfo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("Quillon"));
        QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        // Kept because the tests overwrite PATH for the whole process.
        m_path = qgetenv("PATH");
        MessageBox::setHandler(
            [this](const QString& text, const QString&, const QString&) { m_boxes << text; });
    }
    void init() {
        m_boxes.clear();
        // A failure here stops the test before it writes a script into a directory that was never
        // created.
        QVERIFY(m_viewers.isValid());
    }
    void cleanup() {
        // Runs after a failed test too, so a narrowed PATH cannot reach the next one.
        qputenv("PATH", m_path);
        Forms::unload<frmAbout>();
        Forms::unload<frmSysInfo>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Kernel, Qt, every serial device with its driver, and the groups, as the system's own
    // tools tell them.
    void reportTellsWhatATechnicianAsks() {
        const QString text = SystemInfo::report();
        QVERIFY2(text.startsWith(QStringLiteral("Kernel: %1 %2 (")
                                     .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion())),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Qt: %1 ").arg(QString::fromLatin1(qVersion()))),
                 qPrintable(text));
        // Only the first line of each port's description is looked for, indented by two spaces.
        for (int port = 1; port <= 6; ++port)
            QVERIFY(text.contains(QStringLiteral("  ") +
                                  PortDevices::describe(port).section(u'\n', 0, 0)));
        // The list depends on the machine. When it is empty the loop checks nothing, and the
        // "none" line is required instead.
        const auto ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo& info : ports) {
            const QString driver = PortDevices::driverName(info.systemLocation());
            QVERIFY2(
                text.contains(
                    QStringLiteral("  %1: driver %2, group ").arg(info.systemLocation(), driver)),
                qPrintable(text));
            if (PortDevices::isSystemConsole(info.systemLocation()))
                QVERIFY(text.contains(info.systemLocation() + QStringLiteral(": driver ") + driver +
                                      QStringLiteral(", group ")));
        }
        if (ports.isEmpty())
            QVERIFY(text.contains(u"none: the system lists no serial device"));

        QProcess id;
        id.start(QStringLiteral("id"), {QStringLiteral("-Gn")});
        QVERIFY(id.waitForFinished());
        // simplified() drops the trailing newline, which would otherwise stick to the last group
        // name.
        const QStringList groups =
            QString::fromLocal8Bit(id.readAllStandardOutput()).simplified().split(u' ');
        // Takes what follows "Groups: " up to the end of that line: "Groups: users, dialout"
        // becomes the two names users and dialout.
        const QStringList shown = text.section(QStringLiteral("\nGroups: "), 1)
                                      .section(u'\n', 0, 0)
                                      .split(QStringLiteral(", "));
        // Compared as sets, since the order of the groups does not matter.
        QCOMPARE(QSet<QString>(shown.begin(), shown.end()),
                 QSet<QString>(groups.begin(), groups.end()));
    }

    // The driver is the one above the serial core's own port devices; a pseudo-terminal and a
    // file that is no tty have none.
    void driverNames() {
        const auto ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo& info : ports) {
            const QString driver = PortDevices::driverName(info.systemLocation());
            QVERIFY2(!driver.isEmpty() && driver != u"port" && driver != u"ctrl",
                     qPrintable(info.systemLocation() + u' ' + driver));
        }
        PtyPair pty;
        QVERIFY(pty.isValid());
        QCOMPARE(PortDevices::driverName(pty.slavePath()), QString());
        // /dev/null is a character device but no terminal, and /etc/passwd is a regular file, so
        // both ways of not being a tty are covered.
        QCOMPARE(PortDevices::driverName(QStringLiteral("/dev/null")), QString());
        QCOMPARE(PortDevices::driverName(QStringLiteral("/etc/passwd")), QString());
    }

    // Without a registry, an installed viewer starts by its path with no arguments.
    void viewerStartsWhenInstalled() {
        const QString viewer = m_viewers.filePath(QStringLiteral("hardinfo"));
        QVERIFY(writeViewer(viewer));
        qputenv("PATH", QFile::encodeName(m_viewers.path()) + ":/usr/bin:/bin");
        Registry::replace(nullptr);
        Forms::instance<frmAbout>().StartSysInfo();
        // The viewer is a separate process, so its output file appears some time after the call
        // returns.
        QTRY_VERIFY(QFile::exists(viewer + QStringLiteral(".ran")));
        QFile ran(viewer + QStringLiteral(".ran"));
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(ran.readAll(), QByteArray("0|"));
        QVERIFY(!Forms::existing<frmSysInfo>());
        QCOMPARE(m_boxes, QStringList());
        // The directory is shared by all tests of the class, and registryStillDecides() requires
        // that no ".ran" file exists.
        QFile::remove(viewer);
        QFile::remove(viewer + QStringLiteral(".ran"));
    }

    // Without one, Quillon's own window shows the report, laid out from its twips table.
    void ownWindowWithoutAViewer() {
        QTemporaryDir empty;
        // PATH holds nothing but an empty directory, so even a viewer installed on the machine
        // cannot be found.
        qputenv("PATH", QFile::encodeName(empty.path()));
        Registry::replace(nullptr);
        Forms::instance<frmAbout>().StartSysInfo();
        frmSysInfo* window = Forms::existing<frmSysInfo>();
        QVERIFY(window && window->isVisible());
        QCOMPARE(m_boxes, QStringList());
        QCOMPARE(window->windowTitle(), QStringLiteral("System Information"));
        // In twips, the text box and OK both end at 7680 (120 + 7560 and 6465 + 1215), 120 short
        // of the right edge. The text box ends at 4935, 120 above the buttons, which end at 5400,
        // 120 above the bottom.
        QCOMPARE(window->size(), Twips::size(7800, 5520));
        QCOMPARE(window->txtSysInfo()->geometry(), Twips::rect(120, 435, 7560, 4500));
        QCOMPARE(window->cmdCopy()->geometry(), Twips::rect(5055, 5055, 1215, 345));
        QCOMPARE(window->cmdOK()->geometry(), Twips::rect(6465, 5055, 1215, 345));
        QVERIFY(window->txtSysInfo()->isReadOnly());
        QVERIFY(window->txtSysInfo()->toPlainText().startsWith(u"Kernel: "));
        QVERIFY(window->txtSysInfo()->toPlainText().contains(u"\nGroups: "));
        for (QWidget* control : window->findChildren<QWidget*>()) {
            // findChildren() also returns nested widgets such as the text box's viewport, so only
            // direct children count. Labels are exempt.
            if (control->parentWidget() == window && !qobject_cast<QLabel*>(control))
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
        }

        // A second command shows the same window; Copy takes the whole text; OK unloads it.
        Forms::instance<frmAbout>().StartSysInfo();
        QCOMPARE(Forms::existing<frmSysInfo>(), window);
        QTest::mouseClick(window->cmdCopy(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), window->txtSysInfo()->toPlainText());
        // The window pointer must not be used after this click, as OK unloads the form.
        QTest::mouseClick(window->cmdOK(), Qt::LeftButton);
        QVERIFY(!Forms::existing<frmSysInfo>());
    }

    // A registry that exists keeps the tool's own path and its message.
    void registryStillDecides() {
        // A registry that is present but refuses every lookup, unlike the null one in the tests
        // above, which means there is no registry at all.
        struct EmptyRegistry final : Registry {
            bool openKey(Root, const QByteArray&, std::uint32_t, Key&) override { return false; }
            bool queryValue(Key, const QByteArray&, std::uint32_t&, char*,
                            std::uint32_t&) override {
                return false;
            }
            void closeKey(Key) override {}
        } registry;
        // A working viewer is on the PATH, so the message below shows that the registry took
        // precedence and not that no viewer was found.
        QVERIFY(writeViewer(m_viewers.filePath(QStringLiteral("hardinfo"))));
        qputenv("PATH", QFile::encodeName(m_viewers.path()));
        Registry::replace(&registry);
        Forms::instance<frmAbout>().StartSysInfo();
        // Reset before the first check: a failing check returns at once and would leave Registry
        // pointing at a local object that no longer exists.
        Registry::replace(nullptr);
        QCOMPARE(m_boxes, QStringList{QStringLiteral("System Information Is Unavailable At This "
                                                     "Time")});
        // Absence cannot be polled for, so a viewer started by mistake gets 100 ms to leave its
        // file.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(m_viewers.filePath(QStringLiteral("hardinfo.ran"))));
        QVERIFY(!Forms::existing<frmSysInfo>());
    }

private:
    QByteArray m_path;
    // Lives as long as the test object and deletes its directory when destroyed.
    QTemporaryDir m_viewers;
    QStringList m_boxes;
};

QTEST_MAIN(tst_SysInfo)
#include "tst_sysinfo.moc"
