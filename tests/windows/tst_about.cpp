/*
 * Tests the About dialog: how it reads registry values, which program it starts for system
 * information, its texts, its life as a single window and its place on the screen. A FakeRegistry
 * is put in by init() before each data row and taken out by cleanup(), so rows start with no keys
 * and no dialog. Message boxes are collected in m_boxes through a handler. Started programs are
 * recognised by the ".ran" file they leave, which is why init() deletes old marks.
 */
#include "windows/Registry.h"
#include "windows/frmAbout.h"
#include "windows/frmSysInfo.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Twips.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <map>

namespace {

// The tests store PATH under this key, and it names a program file directly.
const QString MsInfoKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
// The tests store MSINFO under this key; it names a folder, in which MSINFO32.EXE is expected.
const QString LocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString Unavailable = QStringLiteral("System Information Is Unavailable At This Time");

// Keys hold values as the registry stores them: a type, the bytes, and the size it reports.
class FakeRegistry final : public Registry {
public:
    // The reported size is kept apart from the bytes, so that a row can claim a length that
    // differs from the data, such as 4096 for 1024 stored bytes.
    struct Value {
        std::uint32_t type;
        QByteArray bytes;
        std::uint32_t reportedSize;
    };

    // Key path to value name to value. Both names are compared byte for byte, so case matters
    // here.
    std::map<QByteArray, std::map<QByteArray, Value>> keys;
    // Handles given out and not yet closed; an empty map after a call shows that nothing leaked.
    std::map<Key, QByteArray> open;
    // Written by openKey even when the key does not exist.
    std::uint32_t lastAccess = 0;
    int closes = 0;

    // Creates the key if needed and replaces a value of the same name.
    void set(const QString& key, const QString& name, const Value& value) {
        keys[key.toLocal8Bit()][name.toLocal8Bit()] = value;
    }
    // Stores the closing zero and counts it: "sh" becomes 3 bytes with a reported size of 3.
    void setText(const QString& key, const QString& name, const QString& text) {
        const QByteArray bytes = text.toLocal8Bit() + '\0';
        set(key, name, {RegSz, bytes, static_cast<std::uint32_t>(bytes.size())});
    }

    // The root is ignored, so a path means the same key under any root. The access is noted before
    // the lookup, which lets a test check it for a missing key as well.
    bool openKey(Root, const QByteArray& path, std::uint32_t access, Key& key) override {
        lastAccess = access;
        if (!keys.count(path))
            return false;
        // Incrementing first makes 1 the first handle, so 0 is never a handle of an open key.
        key = ++m_nextKey;
        open[key] = path;
        return true;
    }
    // On entry size is the room in buffer, on success it becomes the reported size. A missing name
    // leaves type, size and buffer untouched, and a handle that is not open makes at() throw.
    bool queryValue(Key key, const QByteArray& name, std::uint32_t& type, char* buffer,
                    std::uint32_t& size) override {
        const auto& values = keys.at(open.at(key));
        const auto found = values.find(name);
        if (found == values.end())
            return false;
        const Value& value = found->second;
        // The copy is limited by both the stored bytes and the room given, whatever size is
        // reported afterwards.
        std::memcpy(buffer, value.bytes.constData(),
                    std::min<std::size_t>(value.bytes.size(), size));
        type = value.type;
        size = value.reportedSize;
        return true;
    }
    // Counts the call even if the handle is unknown, so that a close too many shows up in closes.
    void closeKey(Key key) override {
        ++closes;
        open.erase(key);
    }

private:
    Key m_nextKey = 0;
};

} // namespace

class tst_about : public QObject {
    Q_OBJECT

private:
    FakeRegistry m_registry;
    // One entry per message box, in the form "title: text".
    QStringList m_boxes;
    QTemporaryDir m_files;

    // A program that leaves a mark beside itself when it runs.
    QString writeProgram(const QString& path, bool executable) {
        // Returns the path, or an empty string if the file could not be created, which
        // initTestCase checks for.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The shell sets $0 to the script's own path, so {files}/tool leaves {files}/tool.ran.
        file.write("#!/bin/sh\ntouch \"$0.ran\"\n");
        // The two kinds of file differ in the owner's execute bit alone, so a row with a plain
        // file tests that bit and nothing else.
        file.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner
                                       : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }
    // Data rows are built with {files} in place of the temporary directory; text without it, such
    // as "sh", comes back unchanged.
    QString place(QString text) const {
        return text.replace(QStringLiteral("{files}"), m_files.path());
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("Quillon"));
        QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        QVERIFY(m_files.isValid());
        // The tree the rows refer to: tool can run and plain cannot, withexe and withplain hold an
        // MSINFO32.EXE of each kind, and empty stays empty. The last one also serves as a PATH
        // without programs.
        const QDir files(m_files.path());
        QVERIFY(files.mkpath(QStringLiteral("withexe")));
        QVERIFY(files.mkpath(QStringLiteral("withplain")));
        QVERIFY(files.mkpath(QStringLiteral("empty")));
        QVERIFY(!writeProgram(files.filePath(QStringLiteral("tool")), true).isEmpty());
        QVERIFY(!writeProgram(files.filePath(QStringLiteral("plain")), false).isEmpty());
        QVERIFY(
            !writeProgram(files.filePath(QStringLiteral("withexe/MSINFO32.EXE")), true).isEmpty());
        QVERIFY(!writeProgram(files.filePath(QStringLiteral("withplain/MSINFO32.EXE")), false)
                     .isEmpty());
        MessageBox::setHandler([this](const QString& text, const QString& title, const QString&) {
            m_boxes << title + QStringLiteral(": ") + text;
        });
    }
    void init() {
        // The assignment clears keys, open handles and counters in place, so the address handed to
        // Registry::replace stays that of the member.
        m_registry = FakeRegistry();
        Registry::replace(&m_registry);
        m_boxes.clear();
        // entryList does not go into subfolders, so the mark inside withexe is removed by its own
        // name below.
        for (const QString& mark : QDir(m_files.path()).entryList({QStringLiteral("*.ran")}))
            QFile::remove(QDir(m_files.path()).filePath(mark));
        QFile::remove(QDir(m_files.path()).filePath(QStringLiteral("withexe/MSINFO32.EXE.ran")));
    }
    void cleanup() {
        Registry::replace(nullptr);
        Forms::unload<frmAbout>();
        // Delivers pending deleteLater requests now, so that a dialog of this row is gone before
        // the next row asks for one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void getKeyValue_data() {
        QTest::addColumn<bool>("keyExists");
        QTest::addColumn<bool>("valueExists");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("reportedSize");
        QTest::addColumn<bool>("expectedResult");
        QTest::addColumn<QString>("expectedText");

        const QByteArray path("C:\\WINDOWS\\msinfo32.exe");
        // The path has 23 characters and the reported size is 24; the result must be the 23
        // without the zero.
        QTest::newRow("text with its zero counted")
            << true << true << 1u << path + '\0' << int(path.size() + 1) << true << QString(path);
        QTest::newRow("text without its zero")
            << true << true << 1u << path << int(path.size()) << true << QString(path);
        // One zero is removed and not all of them: 4 bytes give 3 characters, the last of which is
        // a zero.
        QTest::newRow("only the last zero goes") << true << true << 1u << QByteArray("ab\0\0", 4)
                                                 << 4 << true << QString::fromLatin1("ab\0", 3);
        QTest::newRow("empty text with its zero")
            << true << true << 1u << QByteArray(1, '\0') << 1 << true << QString();
        QTest::newRow("nothing written")
            << true << true << 1u << QByteArray() << 0 << true << QString();
        // Only 1024 bytes exist although 4096 are reported, and the text must be 1024 characters
        // long.
        QTest::newRow("size past the buffer") << true << true << 1u << QByteArray(1024, 'x') << 4096
                                              << true << QString(1024, QChar(u'x'));
        QTest::newRow("number") << true << true << 4u << QByteArray("\x2A\0\0\0", 4) << 4 << true
                                << QStringLiteral("42");
        // The lowest byte comes first: 78 56 34 12 reads as 0x12345678, which is 305419896 in
        // decimal.
        QTest::newRow("number with every byte")
            << true << true << 4u << QByteArray("\x78\x56\x34\x12", 4) << 4 << true
            << QString::number(0x12345678);
        // Types other than text and number count as success but must not touch the caller's
        // string, which still holds "before".
        QTest::newRow("binary leaves the text") << true << true << 3u << QByteArray("\x01\x02", 2)
                                                << 2 << true << QStringLiteral("before");
        QTest::newRow("expandable text leaves the text")
            << true << true << 2u << path + '\0' << int(path.size() + 1) << true
            << QStringLiteral("before");
        // A failed read empties the caller's string, unlike an unhandled type, which leaves it.
        QTest::newRow("key missing") << false << false << 1u << path << 0 << false << QString();
        QTest::newRow("value missing") << true << false << 1u << path << 0 << false << QString();
    }
    void getKeyValue() {
        QFETCH(bool, keyExists);
        QFETCH(bool, valueExists);
        QFETCH(uint, type);
        QFETCH(QByteArray, bytes);
        QFETCH(int, reportedSize);
        QFETCH(bool, expectedResult);
        QFETCH(QString, expectedText);

        // Naming the key in the map creates it without values, which gives the "value missing" row
        // a key that opens.
        if (keyExists)
            m_registry.keys[MsInfoKey.toLocal8Bit()];
        if (valueExists)
            m_registry.set(MsInfoKey, QStringLiteral("PATH"),
                           {type, bytes, static_cast<std::uint32_t>(reportedSize)});

        QString text = QStringLiteral("before");
        const bool result = frmAbout::GetKeyValue(Registry::Root::LocalMachine, MsInfoKey,
                                                  QStringLiteral("PATH"), text);

        QCOMPARE(result, expectedResult);
        QCOMPARE(text, expectedText);
        QCOMPARE(m_registry.lastAccess, 0x2003Fu);
        QVERIFY(m_registry.open.empty());
        // A key that was opened is closed exactly once, also when its value is missing, and one
        // that failed to open is not closed at all.
        QCOMPARE(m_registry.closes, keyExists ? 1 : 0);
    }

    void startSysInfo_data() {
        QTest::addColumn<QString>("pathValue");
        QTest::addColumn<QString>("msinfoValue");
        QTest::addColumn<QString>("expectedRun");

        // A null string in the first two columns means that the value is absent from the registry;
        // a null expectedRun means that the message box must appear.
        QTest::newRow("neither value") << QString() << QString() << QString();
        QTest::newRow("PATH names no file")
            << QStringLiteral("{files}/missing") << QString() << QString();
        QTest::newRow("PATH names a file that cannot run")
            << QStringLiteral("{files}/plain") << QString() << QString();
        QTest::newRow("PATH names a folder")
            << QStringLiteral("{files}/withexe") << QString() << QString();
        // A shell would find "sh" through its search path; here a name that is not absolute must
        // be refused.
        QTest::newRow("PATH not absolute") << QStringLiteral("sh") << QString() << QString();
        // MSINFO would lead to a program that runs, so this row shows that the choice depends on
        // PATH being present and not on its success.
        QTest::newRow("PATH failing does not try MSINFO")
            << QStringLiteral("{files}/plain") << QStringLiteral("{files}/withexe") << QString();
        QTest::newRow("PATH names a program")
            << QStringLiteral("{files}/tool") << QString() << QStringLiteral("{files}/tool");
        QTest::newRow("PATH comes first")
            << QStringLiteral("{files}/tool") << QStringLiteral("{files}/withexe")
            << QStringLiteral("{files}/tool");
        QTest::newRow("MSINFO folder without MSINFO32.EXE")
            << QString() << QStringLiteral("{files}/empty") << QString();
        QTest::newRow("MSINFO folder missing")
            << QString() << QStringLiteral("{files}/missing") << QString();
        QTest::newRow("MSINFO32.EXE cannot run")
            << QString() << QStringLiteral("{files}/withplain") << QString();
        QTest::newRow("MSINFO32.EXE runs") << QString() << QStringLiteral("{files}/withexe")
                                           << QStringLiteral("{files}/withexe/MSINFO32.EXE");
    }
    void startSysInfo() {
        QFETCH(QString, pathValue);
        QFETCH(QString, msinfoValue);
        QFETCH(QString, expectedRun);

        // isNull and not isEmpty decides, since null is how the rows say that there is no such
        // value.
        if (!pathValue.isNull())
            m_registry.setText(MsInfoKey, QStringLiteral("PATH"), place(pathValue));
        if (!msinfoValue.isNull())
            m_registry.setText(LocationKey, QStringLiteral("MSINFO"), place(msinfoValue));

        Forms::instance<frmAbout>().StartSysInfo();

        if (expectedRun.isEmpty()) {
            QCOMPARE(m_boxes, QStringList{QStringLiteral("Quillon: ") + Unavailable});
            // A wrongly started program would leave its mark within this time.
            QTest::qWait(100);
            QVERIFY(QDir(m_files.path()).entryList({QStringLiteral("*.ran")}).isEmpty());
            // Checked by name, because the listing above covers the top folder alone.
            QVERIFY(!QFile::exists(m_files.filePath(QStringLiteral("withexe/MSINFO32.EXE.ran"))));
        } else {
            QCOMPARE(m_boxes, QStringList());
            // The script runs as a process of its own and may leave its mark after StartSysInfo
            // has returned, so the check is repeated until it holds or times out.
            QTRY_VERIFY(QFile::exists(place(expectedRun) + QStringLiteral(".ran")));
        }
    }

    // Where there is no registry, a viewer or Quillon's own window stands in for the message.
    void startSysInfoWithoutRegistry() {
#ifdef Q_OS_WIN
        QSKIP("This system has a registry of its own.");
#endif
        const QByteArray path = qgetenv("PATH");
        // With an empty folder as the whole search path no viewer can be found by name, which
        // leaves the dialog's own window as the outcome.
        qputenv("PATH", QFile::encodeName(m_files.filePath(QStringLiteral("empty"))));
        Registry::replace(nullptr);
        Forms::instance<frmAbout>().StartSysInfo();
        // Put back before the checks, because a failing QCOMPARE returns at once and would leave
        // the changed PATH to later tests.
        qputenv("PATH", path);
        QCOMPARE(m_boxes, QStringList());
        QVERIFY(Forms::existing<frmSysInfo>() && Forms::existing<frmSysInfo>()->isVisible());
        // cleanup() unloads frmAbout but not this window.
        Forms::unload<frmSysInfo>();
    }

    void texts_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expectedVersion");
        QTest::newRow("this release") << QStringLiteral("1.0.0") << QStringLiteral("Version 1.0.0");
        QTest::newRow("every part") << QStringLiteral("2.13.7") << QStringLiteral("Version 2.13.7");
    }
    void texts() {
        QFETCH(QString, version);
        QFETCH(QString, expectedVersion);
        // The version has to be set before the dialog is built. It is restored straight
        // afterwards, ahead of any check that could return early, and the label must still show
        // the version from the time of building.
        QApplication::setApplicationVersion(version);
        frmAbout& about = Forms::instance<frmAbout>();
        QApplication::setApplicationVersion(QStringLiteral("1.0.0"));

        const auto label = [&](const char* name) {
            return about.findChild<QLabel*>(QString::fromLatin1(name))->text();
        };
        QCOMPARE(about.windowTitle(), QStringLiteral("About Quillon"));
        QCOMPARE(label("lblVersion"), expectedVersion);
        QCOMPARE(label("lblTitle"), QStringLiteral("Quillon"));
        // The lines are compared letter for letter, spelling included, so a change of wording in
        // the dialog has to be made here too.
        QCOMPARE(label("lblDescription").split(u'\n'),
                 QStringList({"- Test and Analyze RS-232 serial data",
                              "- Send/Receive ASCII and HEX values", "- Control RS-232 equipment",
                              "- Emulate Device reponses to RS-232 controllers",
                              "- connect inline between two 'talking' devices"}));
        const QString disclaimer = label("lblDisclaimer");
        QVERIFY(disclaimer.startsWith(QStringLiteral(
            "Warning:  This program should only be used for RS-232 protocol analysis only.  ")));
        QVERIFY(disclaimer.contains(QStringLiteral("misuse")));
        // Looks for a sentence end with two spaces and, later on, a word in single quotes with an
        // @ inside and no blanks.
        QVERIFY(disclaimer.contains(QRegularExpression(QStringLiteral("\\.  .*'[^' ]+@[^' ]+'"))));
        // The client area in pixels at 15 twips each: 5730 / 15 = 382 and 3555 / 15 = 237.
        QCOMPARE(about.size(), QSize(382, 237));
    }

    void oneDialogUntilClosed_data() {
        QTest::addColumn<QString>("closedBy");
        QTest::newRow("OK") << QStringLiteral("ok");
        QTest::newRow("Enter") << QStringLiteral("enter");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("close button") << QStringLiteral("close");
    }
    void oneDialogUntilClosed() {
        QFETCH(QString, closedBy);
        frmAbout::showModeless();
        // A QPointer turns null when its object is deleted, which is how the end of the test tells
        // a deleted dialog from a hidden one.
        QPointer<frmAbout> first = Forms::existing<frmAbout>();
        frmAbout::showModeless();
        QCOMPARE(Forms::existing<frmAbout>(), first.data());
        // Each visible top-level frmAbout adds 1, so a second dialog would be noticed even if
        // Forms did not know of it.
        int shown = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            shown += dynamic_cast<frmAbout*>(widget) && widget->isVisible();
        QCOMPARE(shown, 1);

        if (closedBy == QLatin1String("ok"))
            first->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
        else if (closedBy == QLatin1String("enter"))
            QTest::keyClick(first.data(), Qt::Key_Return);
        else if (closedBy == QLatin1String("esc"))
            QTest::keyClick(first.data(), Qt::Key_Escape);
        else
            first->close();

        // Closing goes in two steps: Forms forgets the dialog and it is hidden at once, while the
        // object lives on until the deferred delete is delivered.
        QCOMPARE(Forms::existing<frmAbout>(), nullptr);
        QVERIFY(!first->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        QVERIFY(m_boxes.isEmpty());

        // After a close the command must build and show a new dialog.
        frmAbout::showModeless();
        QVERIFY(Forms::existing<frmAbout>() != nullptr);
        QVERIFY(Forms::existing<frmAbout>()->isVisible());
    }

    // Centred by its frame: the table's client area, 5730 by 3555 twips, and the offscreen
    // platform's frame of 2 pixels (30 twips) a side, once the dialog is framed.
    void centredWhenFirstShown() {
        frmAbout::showModeless();
        frmAbout* about = Forms::existing<frmAbout>();
        QVERIFY(about);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Half of what the frame leaves free. On a screen 800 pixels wide that is (12000 - 5790) /
        // 2 = 3105 twips, or 207 pixels.
        const float left = (Twips::fromPixels(screen.width()) - (5730 + 60)) / 2;
        const float top = (Twips::fromPixels(screen.height()) - (3555 + 60)) / 2;
        // Retried, since the final position is reached only once the frame is known.
        QTRY_COMPARE(about->frameGeometry().topLeft(),
                     QPoint(Twips::toPixels(left), Twips::toPixels(top)));

        // A second command shows the same dialog where the user left it.
        about->move(10, 20);
        frmAbout::showModeless();
        // Gives a late centring time to happen, so that it would be caught by the comparison.
        QTest::qWait(20);
        QCOMPARE(about->frameGeometry().topLeft(), QPoint(10, 20));
        Forms::unload<frmAbout>();
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc code must be included here, after its
// definition.
QTEST_MAIN(tst_about)
#include "tst_about.moc"
