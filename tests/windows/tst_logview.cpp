/*
 * Exercises LogView, the box that shows a ReceiveLog as wrapped text, unwrapped text or hex: line
 * breaking, scrolling, selection, painting, the context menu and saving. Bytes go into the log,
 * and the attached view is then asked what it shows. Positions count characters of the view's
 * text, one per byte in the text modes and three per byte in hex. Seams answers the file dialog
 * and the message boxes, and small scope-bound helpers make the system refuse a write. The save
 * tests need Linux and the hexdump tool, and the full file system rows also need root.
 */
#include "serial/ReceiveLog.h"
#include "serial/CodePage437.h"
#include "windows/toolkit/FileDialog.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/LogFile.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Rows = QList<QByteArray>;

// The view keeps working on the caller's log, so the log must outlive it. The tests declare the
// log first for that reason: locals are destroyed in reverse order.
std::unique_ptr<LogView> makeView(ReceiveLog& log, LogView::Mode mode, QSize size = {300, 160}) {
    auto view = std::make_unique<LogView>(log, mode);
    view->setFont(mode == LogView::Mode::Hex ? Fonts::arial(6, Fonts::Bold)
                                             : Fonts::terminal(6, Fonts::Bold));
    view->setBackgroundColour(QColor(0xE0, 0xE0, 0xE0));
    view->resize(size);
    view->show();
    return view;
}

// Makes the box exactly as wide as the given number of characters.
void setColumns(LogView& view, int columns) {
    for (int width = 20; view.fullColumns() != columns && width < 4000; ++width)
        view.resize(width, view.height());
}

// Cuts the visible rows out of the log by their first and end positions, line ends excluded. This
// works in the text modes, where a position is a byte offset; in hex it would need dividing by
// three. Rows scrolled out of the box are missing, so the test data must fit its height.
Rows shownRows(const LogView& view, const ReceiveLog& log) {
    Rows rows;
    for (const auto& [first, end] : view.visibleRows())
        rows.append(log.mid(first, end - first));
    return rows;
}

QByteArray numberedLines(int count) {
    QByteArray bytes;
    for (int line = 0; line < count; ++line)
        bytes += "line " + QByteArray::number(line) + "\r\n";
    return bytes;
}

// The 256 values in order, so a byte's value is also its position, then five more bytes: a CR LF
// pair, A0, a NUL and a closing CR. The explicit length keeps the NUL from ending the array early.
// The total is 261 bytes.
QByteArray allByteValues() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes + QByteArray("\r\n\xA0\x00\r", 5);
}

// Returns an empty array for a file that cannot be opened, so a missing file and an empty one look
// alike. Callers that care must check for existence separately.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Compares the whole text, and gives null when no item has it.
QAction* actionNamed(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The menu that the box opened as a popup.
QMenu* openedMenu() {
    QMenu* menu = nullptr;
    const bool opened = QTest::qWaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    });
    return opened ? menu : nullptr;
}

// Makes writes beyond a size fail as on a full disk, for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // A write past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with "File too large" instead, and that is the error the
        // save has to report. It must be ignored before the limit is lowered.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard limit stays, so even an unprivileged process
        // can raise the soft one again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the signal gets its old handler back, so no write in between can
    // end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_signal)(int) = nullptr;
};

// Answers the file dialog (with the form given, or the one it shows first) and records the
// dialogs and the message boxes, for as long as it lives.
class Seams {
public:
    explicit Seams(QString answer, QString form = {}) {
        // The handler holds this object's address, so the destructor has to remove it, and copying
        // is forbidden.
        FileDialog::setHandler([this, answer, form](QWidget*, const QString& caption,
                                                    const QString& suggested,
                                                    const QStringList& offered, QString* chosen) {
            captions << caption;
            suggestions << suggested;
            forms << offered;
            // On entry the pointer holds the form that the dialog would show first. It is recorded
            // before the answer overwrites it, and an empty form leaves it as it was. A null
            // pointer means that no form can be chosen.
            firstForms << (chosen ? *chosen : QString());
            if (chosen && !form.isEmpty())
                *chosen = form;
            return answer;
        });
        MessageBox::setHandler(
            [this](const QString& text, const QString&, const QString&) { messages << text; });
    }
    ~Seams() {
        FileDialog::setHandler({});
        MessageBox::setHandler({});
    }
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;

    QStringList captions;
    QStringList suggestions;
    QList<QStringList> forms;
    QStringList firstForms;
    QStringList messages;
};

// What the box shows for the bytes: glyphs, CR and LF as the line ends they are.
QString asShown(const QByteArray& bytes) {
    QString text;
    for (const char byte : bytes)
        text += byte == '\r' || byte == '\n' ? QChar(QLatin1Char(byte))
                                             : CodePage437::glyph(static_cast<uchar>(byte));
    return text;
}

// `hexdump -C -v` of the bytes, as the system's own tool writes it.
QByteArray systemHexDump(const QByteArray& bytes) {
    QProcess dump;
    // Without -v, hexdump folds repeated lines into a single "*", which would not match a dump
    // that writes each line.
    dump.start(QStringLiteral("hexdump"), {QStringLiteral("-C"), QStringLiteral("-v")});
    if (!dump.waitForStarted())
        return "hexdump did not start";
    dump.write(bytes);
    // hexdump reads until its input ends, so the channel must be closed or the wait below would
    // run into its 60 second limit.
    dump.closeWriteChannel();
    dump.waitForFinished(60000);
    return dump.readAllStandardOutput();
}

// A tmpfs of a few pages mounted on the folder, for as long as it lives: writing more than it
// holds fails as on a full disk. Needs root; mounted() says whether it worked.
class SmallFileSystem {
public:
    // mount() wants the path in the file system's own encoding. A refused mount is only noted, so
    // that the test can skip itself.
    explicit SmallFileSystem(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        m_mounted = ::mount("quillon-test", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            "size=64k") == 0;
    }
    // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree even if
    // something in it is still open.
    ~SmallFileSystem() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// Acts as the unprivileged user nobody for as long as it lives, so that permissions hold for a
// test run as root.
class AsNobody {
public:
    // The group goes first, because without root's user id the process may no longer change its
    // group. Only the effective ids change, which is what lets the destructor return to root. For
    // a user other than root the object does nothing; ordinary permissions already apply.
    AsNobody() : m_root(::geteuid() == 0) {
        if (m_root) {
            (void)::setegid(65534);
            (void)::seteuid(65534);
        }
    }
    // The reverse order: the user id comes back first, since root's rights are needed to restore
    // the group.
    ~AsNobody() {
        if (m_root) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    bool m_root;
};

} // namespace

// The slots come in pairs: where a slot has a partner ending in _data, Qt Test runs it once per
// row of that table. Each test builds its own log and view, while the clipboard is shared by the
// whole process, so the copy tests clear it or overwrite it.
class tst_LogView : public QObject {
    Q_OBJECT
private slots:
    void codePage437Glyphs_data();
    void codePage437Glyphs();
    void codePage437IsOneToOne();
    void lineBreaking_data();
    void lineBreaking();
    void followsEndOrStaysPut_data();
    void followsEndOrStaysPut();
    void selectAllAndCopyGiveTheShownText_data();
    void selectAllAndCopyGiveTheShownText();
    void selectionOfferedAsShown();
    void keyboardAndMouseSelection();
    void hexSelectionCutsEntries();
    void clearEmptiesTheView();
    void paintsOnlyWhatIsVisible_data();
    void paintsOnlyWhatIsVisible();
    void contextMenuFromMouseAndKeyboard_data();
    void contextMenuFromMouseAndKeyboard();
    void saveAsWritesTheBoxText_data();
    void saveAsWritesTheBoxText();
    void hexDumpLines_data();
    void hexDumpLines();
    void failedSaveLeavesNoFile_data();
    void failedSaveLeavesNoFile();
    void replacingKeepsPermissions();
    void findShowsTheMatch_data();
    void findShowsTheMatch();
    void selectedTextAcrossStorageBlocks_data();
    void selectedTextAcrossStorageBlocks();
};

void tst_LogView::codePage437Glyphs_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("glyph");
    QTest::newRow("NUL is a blank") << 0x00 << 0x0020;
    QTest::newRow("smiling face") << 0x01 << 0x263A;
    QTest::newRow("CR") << 0x0D << 0x266A;
    QTest::newRow("last control code") << 0x1F << 0x25BC;
    QTest::newRow("letter") << 0x41 << 0x0041;
    QTest::newRow("DEL") << 0x7F << 0x2302;
    QTest::newRow("first upper") << 0x80 << 0x00C7;
    QTest::newRow("box-drawing bar") << 0xB3 << 0x2502;
    QTest::newRow("sharp s") << 0xE1 << 0x00DF;
    QTest::newRow("last is a non-breaking space") << 0xFF << 0x00A0;
}

void tst_LogView::codePage437Glyphs() {
    QFETCH(int, byte);
    QFETCH(int, glyph);
    QCOMPARE(CodePage437::glyph(byte).unicode(), glyph);
    // The byte is put between two letters, so that a NUL which cut the string short would lose the
    // y.
    const char bytes[] = {'x', char(byte), 'y'};
    QCOMPARE(CodePage437::glyphs(QByteArrayView(bytes, 3)),
             QString(u'x') + QChar(glyph) + QString(u'y'));
}

// Starts at 1 because NUL shares its blank with the space. The other 255 values must give 255
// different glyphs, so no two of them look alike in the box.
void tst_LogView::codePage437IsOneToOne() {
    QSet<char16_t> glyphs;
    for (int byte = 1; byte < 256; ++byte)
        glyphs.insert(CodePage437::glyph(byte).unicode());
    // Only NUL and the space share their blank.
    QCOMPARE(glyphs.size(), 255);
}

// The expected rows are for a box 4 characters wide, which matters to the wrapped mode alone. CR
// LF is one line end, while LF CR is two and leaves an empty row between them. A line end after a
// full row adds no empty row, but one at the end of the data opens a last, empty row.
void tst_LogView::lineBreaking_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");
    const auto wrapped = LogView::Mode::WrappedText;
    const auto unwrapped = LogView::Mode::Text;
    QTest::newRow("CR LF") << wrapped << QByteArray("ab\r\ncd") << Rows{"ab", "cd"};
    QTest::newRow("lone LF") << wrapped << QByteArray("ab\ncd") << Rows{"ab", "cd"};
    QTest::newRow("lone CR") << wrapped << QByteArray("ab\rcd") << Rows{"ab", "cd"};
    QTest::newRow("CR then CR LF") << wrapped << QByteArray("a\r\r\nb") << Rows{"a", "", "b"};
    QTest::newRow("LF CR") << wrapped << QByteArray("a\n\rb") << Rows{"a", "", "b"};
    QTest::newRow("ends in CR") << wrapped << QByteArray("ab\r") << Rows{"ab", ""};
    QTest::newRow("hard wrap") << wrapped << QByteArray("abcdefghij") << Rows{"abcd", "efgh", "ij"};
    // A blank does not move the break: the row ends at the box width, within a word.
    QTest::newRow("break within a word at the width")
        << wrapped << QByteArray("ab cd ef") << Rows{"ab c", "d ef"};
    QTest::newRow("full row then line end")
        << wrapped << QByteArray("abcd\r\nef") << Rows{"abcd", "ef"};
    // NUL, vertical tab, form feed and A0 take one cell each and do not end a line, so they fill
    // exactly one row of four.
    QTest::newRow("other control codes")
        << wrapped << QByteArray("\x00\x0B\x0C\xA0", 4) << Rows{QByteArray("\x00\x0B\x0C\xA0", 4)};
    QTest::newRow("unwrapped long line")
        << unwrapped << QByteArray("abcdefghij\rk") << Rows{"abcdefghij", "k"};
    QTest::newRow("unwrapped CR LF and LF")
        << unwrapped << QByteArray("a\r\nb\nc\r\r\n") << Rows{"a", "b", "c", "", ""};
}

void tst_LogView::lineBreaking() {
    QFETCH(LogView::Mode, mode);
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);

    // The view exists before the bytes arrive, so the rows come from its handling of new data and
    // not from a first layout of a full log.
    ReceiveLog whole;
    auto view = makeView(whole, mode);
    setColumns(*view, 4);
    whole.append(bytes);
    QCOMPARE(shownRows(*view, whole), rows);

    // Arriving one byte per tick, a CR LF split over two ticks still ends one line.
    ReceiveLog trickled;
    auto trickledView = makeView(trickled, mode);
    setColumns(*trickledView, 4);
    for (char byte : bytes)
        trickled.append(QByteArrayView(&byte, 1));
    QCOMPARE(shownRows(*trickledView, trickled), rows);
}

void tst_LogView::followsEndOrStaysPut_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::newRow("wrapped") << LogView::Mode::WrappedText;
    QTest::newRow("unwrapped") << LogView::Mode::Text;
    QTest::newRow("hex") << LogView::Mode::Hex;
}

void tst_LogView::followsEndOrStaysPut() {
    QFETCH(LogView::Mode, mode);
    ReceiveLog log;
    auto view = makeView(log, mode);
    // The end is shown when the last visible row stops at the length of the text.
    const auto endShown = [&] { return view->visibleRows().back().second == view->textSize(); };

    // The data ends without a line end, so the last row holds text, and the next append has to
    // extend that row rather than start a new one.
    log.append(numberedLines(2000) + "tail");
    QVERIFY(view->isAtEnd());
    QVERIFY(endShown());
    log.append(" and more");
    QVERIFY(view->isAtEnd());
    QVERIFY(endShown());

    // The user scrolls back: new data leaves the view where the user put it.
    QScrollBar* bar =
        mode == LogView::Mode::Hex ? view->horizontalScrollBar() : view->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    // Some 450 bytes arrive while the view is scrolled back, and the first visible position must
    // not move at all. The scroll bar's maximum may grow meanwhile, so the position is compared
    // and not the bar's value.
    const qsizetype shown = view->firstVisiblePosition();
    QVERIFY(!view->isAtEnd());
    QVERIFY(shown > 0);
    log.append(numberedLines(50));
    QCOMPARE(view->firstVisiblePosition(), shown);
    QVERIFY(!view->isAtEnd());
    // Scrolling by a few steps does not reach the end, so following must stay off for the next
    // append.
    view->scrollBy(3);
    QVERIFY(view->firstVisiblePosition() > shown);
    log.append("x");
    QVERIFY(!view->isAtEnd());

    // Back at the end by the scroll bar, it follows again.
    bar->setValue(bar->maximum());
    QVERIFY(view->isAtEnd());
    log.append(numberedLines(10) + "last");
    QVERIFY(view->isAtEnd());
    QVERIFY(endShown());

    // The start is a place like any other: the view must stay at 0 when data arrives, until
    // scrollToEnd() turns following on again.
    view->scrollToStart();
    QCOMPARE(view->firstVisiblePosition(), 0);
    log.append("y");
    QCOMPARE(view->firstVisiblePosition(), 0);
    view->scrollToEnd();
    log.append("z");
    QVERIFY(endShown());
}

void tst_LogView::selectAllAndCopyGiveTheShownText_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<QString>("exact");
    QTest::addColumn<QString>("shown");
    const QByteArray bytes = allByteValues();
    // toHex() puts the separator between entries, so the closing comma is added by hand. Two bytes
    // 41 0D read "41,0D,", three characters per byte; the 261 bytes here make 783 characters.
    const QString hex = QString::fromLatin1(bytes.toHex(',').toUpper() + ',');
    QTest::newRow("wrapped") << LogView::Mode::WrappedText << QString::fromLatin1(bytes)
                             << asShown(bytes);
    QTest::newRow("unwrapped") << LogView::Mode::Text << QString::fromLatin1(bytes)
                               << asShown(bytes);
    QTest::newRow("hex") << LogView::Mode::Hex << hex << hex;
}

// Code reads the exact bytes; the clipboard gets what the box shows, every byte included.
void tst_LogView::selectAllAndCopyGiveTheShownText() {
    QFETCH(LogView::Mode, mode);
    QFETCH(QString, exact);
    QFETCH(QString, shown);
    ReceiveLog log;
    auto view = makeView(log, mode);
    log.append(allByteValues());
    QCOMPARE(view->text(), exact);

    QApplication::clipboard()->clear();
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    // One character per byte, whatever its value. A U+0000 is ruled out as well, because a program
    // that pastes the text may take it as the end.
    QCOMPARE(copied.size(), exact.size());
    QCOMPARE(copied, shown);
    QVERIFY(!copied.contains(QChar(0)));
    // The data starts with the 256 values in order, so an index into the copy is the byte's value:
    // 01 became a face, B0 a shaded block and FF a non-breaking space, while 0D is still a CR.
    if (mode != LogView::Mode::Hex) {
        QCOMPARE(copied.at(0x01), QChar(0x263A));
        QCOMPARE(copied.at(0xB0), QChar(0x2591));
        QCOMPARE(copied.at(0xFF), QChar(0x00A0));
        QCOMPARE(copied.mid(0x0D, 1), QStringLiteral("\r"));
    }
}

// The X11 selection gets the selection as shown, rendered when it is pasted, and loses it
// when the log is cleared.
void tst_LogView::selectionOfferedAsShown() {
    ReceiveLog log;
    auto view = makeView(log, LogView::Mode::WrappedText);
    // Written as two literals because a hex escape takes in the hex digits after it: "\x01ab"
    // would be read as one oversized escape. The length of 8 counts the leading NUL.
    const QByteArray bytes("\x00\x01"
                           "ab\xB0\xFF\r\n",
                           8);
    log.append(bytes);
    view->setSelection(0, 6);
    // The data object is made before more bytes arrive and read afterwards. An append moves no
    // existing byte, so it must still give the six selected ones.
    std::unique_ptr<QMimeData> offered(view->createSelectionData());
    log.append("later");
    QVERIFY(offered->hasText());
    QCOMPARE(offered->text(), asShown(bytes.left(6)));
    QCOMPARE(offered->text(), QStringLiteral(" \u263Aab\u2591\u00A0"));
    QCOMPARE(offered->data(QStringLiteral("text/plain")), asShown(bytes.left(6)).toUtf8());
}

void tst_LogView::keyboardAndMouseSelection() {
    ReceiveLog log;
    auto view = makeView(log, LogView::Mode::WrappedText);
    // Eight columns give the rows "abcdefgh", "ijkl" and "mn", starting at positions 0, 8 and 14.
    // Positions 12 and 13 are the CR and LF.
    setColumns(*view, 8);
    log.append("abcdefghijkl\r\nmn");

    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Right);
    // Right moves the caret to 1, and three steps with Shift stretch the selection from 1 to 4,
    // which is "bcd".
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("bcd"));
    // Down keeps the column: 4 in the first row becomes 8 + 4 = 12 in the second, just before the
    // CR. The last row has only two characters, so the next Down stops at its end, 16, and the
    // selection takes in the line end.
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("bcdefghijkl"));
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("bcdefghijkl\r\nmn"));
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("bcdefghijkl\r\nmn"));

    // A drag from the second character of the first row to the third of the second.
    const QPoint from = view->characterRect(1).center().toPoint();
    // A caret goes before a character when its left half is hit. Both points lie a little left of
    // a character's middle, so the drag runs from position 1 to 10 and leaves out the "k" at 10.
    const QPoint to = view->characterRect(10).center().toPoint() - QPoint(1, 0);
    QVERIFY(!from.isNull() && !to.isNull());
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from - QPoint(2, 0));
    // Built by hand so that it reports the left button as held, which is what makes a mouse move a
    // drag.
    QMouseEvent move(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(view->selectedText(), QStringLiteral("bcdefghij"));
}

void tst_LogView::hexSelectionCutsEntries() {
    ReceiveLog log;
    auto view = makeView(log, LogView::Mode::Hex);
    log.append(QByteArray("\x41\x0D\x00\xFF", 4));
    // The text is "41,0D,00,FF,". Position 4 is the D of the second entry and position 10 the last
    // F, which is excluded, so a selection may start and stop inside an entry.
    view->setSelection(4, 10);
    QCOMPARE(view->selectedText(), QStringLiteral("D,00,F"));
    // The whole hex text is one row, so plain Home goes to position 0 and End to the last
    // position, after the closing comma.
    QTest::keyClick(view.get(), Qt::Key_Home);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("41,0D"));
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("41,0D,00,FF,"));
}

void tst_LogView::clearEmptiesTheView() {
    ReceiveLog log;
    auto view = makeView(log, LogView::Mode::WrappedText);
    log.append(numberedLines(500));
    // The view is scrolled away from the end and has everything selected, so clear() has both a
    // position and a selection to reset. An empty view counts as being at its end, and for that
    // reason it follows the data that comes next.
    view->scrollToStart();
    view->selectAll();
    log.clear();
    QCOMPARE(view->text(), QString());
    QCOMPARE(view->selectedText(), QString());
    QVERIFY(view->isAtEnd());
    log.append(numberedLines(500));
    QVERIFY(view->isAtEnd());
}

void tst_LogView::paintsOnlyWhatIsVisible_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<bool>("oneLine");
    QTest::newRow("wrapped") << LogView::Mode::WrappedText << false;
    QTest::newRow("wrapped, no line end") << LogView::Mode::WrappedText << true;
    QTest::newRow("unwrapped") << LogView::Mode::Text << false;
    QTest::newRow("unwrapped, no line end") << LogView::Mode::Text << true;
    QTest::newRow("hex") << LogView::Mode::Hex << false;
}

void tst_LogView::paintsOnlyWhatIsVisible() {
    QFETCH(LogView::Mode, mode);
    QFETCH(bool, oneLine);
    ReceiveLog log;
    auto view = makeView(log, mode);
    const QByteArray line = oneLine ? QByteArray(1024, 'x') : QByteArray(78, 'x') + "\r\n";
    // 64 KiB holds 64 lines of 1024 bytes, or 819 whole lines of 80 bytes, which is 65520 bytes.
    // Whole lines keep the pattern unbroken from block to block.
    const QByteArray block = line.repeated(64 * 1024 / line.size());
    for (qsizetype size = 0; size < 10 * 1024 * 1024; size += block.size())
        log.append(block);

    // Far less than a screenful of a 10 MB log is drawn, and it is what the box shows.
    const qsizetype screenful = 40 * 1024;
    // Text without a line end is a single row in the unwrapped mode and scrolls sideways there;
    // the wrapped mode breaks it into rows and scrolls down.
    QScrollBar* bar = mode == LogView::Mode::Hex || (mode == LogView::Mode::Text && oneLine)
                          ? view->horizontalScrollBar()
                          : view->verticalScrollBar();
    for (int value : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        // grab() paints immediately, so the range read next belongs to this scroll position. It
        // must start at the first visible position and may stop before the end of the last visible
        // row, since an unwrapped row can run on past the box.
        view->grab();
        const auto [first, last] = view->lastPaintedRange();
        QVERIFY2(last - first < screenful, qPrintable(QString::number(last - first)));
        QVERIFY(last > first);
        QCOMPARE(first, view->firstVisiblePosition());
        QVERIFY(last <= view->visibleRows().back().second);
    }
    // The loop ended at the bar's maximum, so the last paint must reach the final character.
    QCOMPARE(view->lastPaintedRange().second, view->textSize());
    QVERIFY(view->lastPaintedRange().first > view->textSize() - screenful);
}

void tst_LogView::contextMenuFromMouseAndKeyboard_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<bool>("keyboard");
    QTest::newRow("raw, right click") << LogView::Mode::WrappedText << false;
    QTest::newRow("raw, Menu key") << LogView::Mode::WrappedText << true;
    QTest::newRow("unwrapped, Menu key") << LogView::Mode::Text << true;
    QTest::newRow("hex, right click") << LogView::Mode::Hex << false;
    QTest::newRow("hex, Menu key") << LogView::Mode::Hex << true;
}

void tst_LogView::contextMenuFromMouseAndKeyboard() {
    QFETCH(LogView::Mode, mode);
    QFETCH(bool, keyboard);
    ReceiveLog log;
    auto view = makeView(log, mode);
    log.append(allByteValues());
    view->activateWindow();
    view->setFocus();
    // The Menu key belongs to the focused window, and the popup lookup asks the application as a
    // whole, so the view has to be active first.
    QVERIFY(QTest::qWaitForWindowActive(view.get()));

    const auto open = [&] {
        if (keyboard) {
            // The window system turns the Menu key into this event (offscreen has no keyboard).
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                      view->viewport()->mapToGlobal(QPoint(1, 1)));
            QApplication::sendEvent(view->viewport(), &menuKey);
        } else {
            // The click goes to the window and not to the viewport widget, so that Qt's window
            // handling makes the context menu event out of the right button. Its position
            // therefore has to be in the coordinates of the view, not of the viewport.
            const QPoint at = view->viewport()->mapTo(view.get(), QPoint(10, 5));
            QTest::mouseClick(view->windowHandle(), Qt::RightButton, {}, at);
        }
        return openedMenu();
    };

    QMenu* menu = open();
    QVERIFY(menu);
    // The extra parentheses keep the macro from taking the commas in the braces as separate
    // arguments.
    QCOMPARE(actionTexts(*menu), (QStringList{"Copy", "Select All", "-", "Save As..."}));
    QVERIFY(!actionNamed(*menu, "Copy")->isEnabled());
    actionNamed(*menu, "Select All")->trigger();
    // Closed before the next open, or openedMenu() would find this popup again.
    menu->close();
    // The view's exact text is compared here, and the shown text at the end, since the clipboard
    // carries glyphs.
    QCOMPARE(view->selectedText(), view->text());

    QApplication::clipboard()->clear();
    menu = open();
    QVERIFY(menu);
    QVERIFY(actionNamed(*menu, "Copy")->isEnabled());
    actionNamed(*menu, "Copy")->trigger();
    menu->close();
    QCOMPARE(QApplication::clipboard()->text(), view->shownText(0, view->textSize()));
}

void tst_LogView::saveAsWritesTheBoxText_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("form");
    // Past the log's 1 MiB storage blocks and the writer's pieces, with line ends between.
    QByteArray large;
    for (int i = 0; large.size() < 3 * 1024 * 1024 + 7; ++i)
        large += allByteValues() + QByteArray::number(i) + (i % 3 ? "\r\n" : "\r");
    const QString asShown = QStringLiteral("as shown");
    const QString dump = QStringLiteral("dump");
    QTest::newRow("raw") << LogView::Mode::WrappedText << allByteValues() << QString();
    QTest::newRow("unwrapped raw") << LogView::Mode::Text << allByteValues() << QString();
    QTest::newRow("hex as shown") << LogView::Mode::Hex << allByteValues() << asShown;
    QTest::newRow("hex dump") << LogView::Mode::Hex << allByteValues() << dump;
    QTest::newRow("raw, 3 MB") << LogView::Mode::WrappedText << large << QString();
    QTest::newRow("hex as shown, 3 MB") << LogView::Mode::Hex << large << asShown;
    QTest::newRow("hex dump, 3 MB") << LogView::Mode::Hex << large << dump;
    QTest::newRow("empty") << LogView::Mode::Hex << QByteArray() << dump;
}

void tst_LogView::saveAsWritesTheBoxText() {
    QFETCH(LogView::Mode, mode);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, form);
    const bool hex = mode == LogView::Mode::Hex;
    ReceiveLog log;
    auto view = makeView(log, mode);
    view->setPortName([] { return QStringLiteral("COM4"); });
    // Appended in pieces of 4000 bytes as received data would be; the last piece takes what is
    // left.
    for (qsizetype at = 0; at < bytes.size(); at += 4000)
        log.append(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4000, bytes.size() - at)));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved"));
    const QStringList forms = view->saveForms();
    // The hex box offers the dump first and the shown text second. An empty answer leaves the
    // dialog's first form in place, which is right for the text modes with their single form.
    const QString answer = form.isEmpty()        ? QString()
                           : form == u"as shown" ? forms.value(1)
                                                 : forms.value(0);
    Seams seams(path, answer);
    // The stamp in the file name has whole seconds. Saved at 12.7 it reads 12, which lies before
    // the start time, so one second is taken off to let it pass.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    std::unique_ptr<QMenu> menu(view->createContextMenu());
    actionNamed(*menu, "Save As...")->trigger();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(seams.captions, QStringList{"Save As"});
    // quillon-COM4-20261217-134501.txt, -hex.txt for the hex box, stamped with the time.
    const QString suggested = QFileInfo(seams.suggestions.value(0)).fileName();
    const QRegularExpression named(hex ? QStringLiteral("^quillon-COM4-(\\d{8}-\\d{6})-hex\\.txt$")
                                       : QStringLiteral("^quillon-COM4-(\\d{8}-\\d{6})\\.txt$"));
    const QRegularExpressionMatch match = named.match(suggested);
    QVERIFY2(match.hasMatch(), qPrintable(suggested));
    const QDateTime stamped =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
    QVERIFY2(stamped >= before && stamped <= after, qPrintable(match.captured(1)));
    QCOMPARE(seams.forms.value(0).size(), hex ? 2 : 1);
    QCOMPARE(seams.firstForms.value(0), forms.first());
    QCOMPARE(seams.messages, QStringList());

    // Raw bytes are saved as they are, not as the glyphs on the screen. The empty log gives an
    // empty dump, and since fileBytes() returns the same for a missing file, the folder listing at
    // the end is what proves that the file was written.
    const QByteArray saved = fileBytes(path);
    if (!hex) {
        QVERIFY(saved == bytes);
        QVERIFY(saved == view->text().toLatin1());
    } else if (form == u"as shown") {
        QCOMPARE(saved.size(), view->textSize());
        QVERIFY(saved == view->text().toLatin1());
        QVERIFY(saved == ReceiveLog::hexRendering(bytes));
    } else {
        // Line for line what the system's own tool writes for the same bytes.
        const QByteArray expected = systemHexDump(bytes);
        QCOMPARE(saved.size(), expected.size());
        QVERIFY(saved == expected);
    }
    // Only the file itself is left in the folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"saved"});
}

void tst_LogView::hexDumpLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("offset");
    QTest::addColumn<QByteArray>("dump");
    QTest::newRow("one short line")
        << QByteArray("AT\r\n\xFF\x00", 6) << qsizetype(0)
        << QByteArray("00000000  41 54 0d 0a ff 00                                 |AT....|\n"
                      "00000006\n");
    QTest::newRow("a whole line, then the end offset")
        << QByteArray("0123456789abcdef") << qsizetype(0)
        << QByteArray("00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  "
                      "|0123456789abcdef|\n00000010\n");
    // Past 4 GiB the offset grows by a digit and the rest of the line stays as it was.
    QTest::newRow("offsets past 4 GiB grow")
        << QByteArray("~\x7F") << (qsizetype(1) << 32)
        << systemHexDump("~\x7F").replace("00000000", "100000000").replace("00000002", "100000002");
}

void tst_LogView::hexDumpLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, offset);
    QFETCH(QByteArray, dump);
    QCOMPARE(LogFile::hexDump(bytes, offset, true), dump);
    // The last argument says whether the closing offset line is wanted. Searching back from the
    // next to last character skips the final line feed and finds the one before it, so left()
    // drops exactly the last line: in the first row "00000006" goes and the dump line stays.
    QCOMPARE(LogFile::hexDump(bytes, offset, false), dump.left(dump.lastIndexOf('\n', -2) + 1));
    // The tool counts from 0, so it can be compared directly only there.
    if (offset == 0)
        QCOMPARE(LogFile::hexDump(bytes, 0, true), systemHexDump(bytes));
}

void tst_LogView::failedSaveLeavesNoFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("olderFile");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such folder") << "missing" << false << "No such file or directory";
    QTest::newRow("file too large") << "limit" << false << "File too large";
    QTest::newRow("file too large, older file kept") << "limit" << true << "File too large";
    QTest::newRow("full file system") << "full" << false << "No space left on device";
    QTest::newRow("full file system, older file kept")
        << "full" << true << "No space left on device";
    QTest::newRow("read-only folder") << "read-only" << false << "Permission denied";
    QTest::newRow("read-only folder, older file kept")
        << "read-only" << true << "Permission denied";
    QTest::newRow("symbolic link") << "link" << false << "it is a symbolic link to ";
    QTest::newRow("dangling symbolic link") << "dangling" << false << "it is a symbolic link to ";
    QTest::newRow("FIFO") << "fifo" << false << "it is a named pipe (FIFO), not a file";
    QTest::newRow("device") << "device" << false << "it is a device, not a file";
    QTest::newRow("folder") << "folder" << false << "it is a folder";
}

void tst_LogView::failedSaveLeavesNoFile() {
    QFETCH(QString, kind);
    QFETCH(bool, olderFile);
    QFETCH(QString, reason);
    ReceiveLog log;
    auto view = makeView(log, LogView::Mode::Hex);
    // 512 KiB makes 32768 dump lines of 79 characters, about 2.5 MB. That is far beyond the 64 KiB
    // of the size limit and of the small file system, so the write must fail partway.
    log.append(QByteArray(512 * 1024, 'x'));

    QTemporaryDir temporary;
    const QString base = temporary.path();
    QVERIFY(QDir(base).mkdir(QStringLiteral("folder")));
    const QString folder = base + QStringLiteral("/folder");
    // Mounted before anything is put into the folder, because a mount hides what was there.
    // Declared after the temporary folder, so it is unmounted before that folder is removed.
    const std::unique_ptr<SmallFileSystem> small(kind == u"full" ? new SmallFileSystem(folder)
                                                                 : nullptr);
    if (small && !small->mounted())
        QSKIP("mounting a tmpfs needs root");
    QString path = folder + QStringLiteral("/log.txt");
    const QString target = base + QStringLiteral("/target.txt");
    if (kind == u"missing") {
        path = folder + QStringLiteral("/missing/log.txt");
    } else if (kind == u"link") {
        // The target gets contents of its own, so that a save which wrote through the link would
        // be noticed.
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("target") == 6);
        file.close();
        QVERIFY(QFile::link(target, path));
    } else if (kind == u"dangling") {
        QVERIFY(QFile::link(target, path));
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"device") {
        path = QStringLiteral("/dev/null");
    } else if (kind == u"folder") {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("log.txt")));
    }
    // The older file has to be written before the folder loses its write permission below.
    if (olderFile) {
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older");
    }
    if (kind == u"read-only") {
        // A QTemporaryDir is open to its owner alone. The user nobody needs read and search rights
        // on it to reach the inner folder, where nobody may write.
        QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
    }
    // The first form is the dump, whose size the failures above count on.
    Seams seams(path, view->saveForms().first());
    {
        // Each helper exists for its own kind of failure only. Both end with this block, so the
        // checks below run with the normal limit and user.
        std::unique_ptr<FileSizeLimit> limit(kind == u"limit" ? new FileSizeLimit(64 * 1024)
                                                              : nullptr);
        std::unique_ptr<AsNobody> nobody(kind == u"read-only" ? new AsNobody : nullptr);
        std::unique_ptr<QMenu> menu(view->createContextMenu());
        actionNamed(*menu, "Save As...")->trigger();
    }
    // The write permission comes back before the first check, since a failing check leaves the
    // function at once and the temporary folder could then not be emptied.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(seams.messages.size(), 1);
    const QString message = seams.messages.first();
    // The system's reason follows the path directly. For links the expected text is only the
    // beginning, and the target's name is checked further down.
    QVERIFY2(message.startsWith("The log could not be saved to " + path + ": " + reason),
             qPrintable(message));
    QVERIFY2(message.endsWith(u'.'), qPrintable(message));
    // System is needed to list FIFOs and links that lead nowhere, and Hidden to catch a temporary
    // file left behind.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                    QDir::NoDotAndDotDot);
    // The cases where the test itself put something called log.txt into the folder. That entry
    // must still be there, alone; in the other cases the folder must be empty.
    const bool named =
        olderFile || kind == u"link" || kind == u"dangling" || kind == u"fifo" || kind == u"folder";
    QCOMPARE(left, named ? QStringList{"log.txt"} : QStringList());
    if (olderFile)
        QCOMPARE(fileBytes(path), QByteArray("older"));
    if (kind == u"link" || kind == u"dangling") {
        QVERIFY(message.contains(target));
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(fileBytes(target), kind == u"link" ? QByteArray("target") : QByteArray());
        // fileBytes() gives an empty array both for an empty and for a missing target, so this
        // check is the one that shows that a dangling link's target was not created.
        QCOMPARE(QFile::exists(target), kind == u"link");
    }
    if (kind == u"fifo") {
        struct stat status {};
        // lstat() looks at the entry itself and does not open it. Opening a FIFO for writing would
        // wait until something reads from it, so a save has to find out what the path is before
        // that.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }
    if (kind == u"device")
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
}

void tst_LogView::replacingKeepsPermissions() {
    ReceiveLog log;
    auto view = makeView(log, LogView::Mode::WrappedText);
    log.append("new text\r\n");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    QFile older(path);
    // The old contents are longer than the new, so a file overwritten without being cut to size
    // would keep a tail of the old text.
    QVERIFY(older.open(QIODevice::WriteOnly) && older.write("older, and longer than the new") > 0);
    older.close();
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, permissions));
    Seams seams(path);
    view->saveAs();
    QCOMPARE(seams.messages, QStringList());
    QCOMPARE(fileBytes(path), QByteArray("new text\r\n"));
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // QFile also reports the rights of the current user as separate flags. The mask removes them
    // and leaves owner, group and others, which must still be 0640.
    QCOMPARE(QFile::permissions(path) & everyone, permissions);
    // The next Save As starts in the folder of this one.
    view->saveAs();
    QCOMPARE(QFileInfo(seams.suggestions.value(1)).absolutePath(), QFileInfo(path).absolutePath());
}

void tst_LogView::findShowsTheMatch_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::newRow("wrapped") << LogView::Mode::WrappedText;
    QTest::newRow("unwrapped") << LogView::Mode::Text;
    QTest::newRow("hex") << LogView::Mode::Hex;
}

// A match far from the place shown is selected and scrolled into view.
void tst_LogView::findShowsTheMatch() {
    QFETCH(LogView::Mode, mode);
    ReceiveLog log;
    auto view = makeView(log, mode);
    log.append(numberedLines(3000));
    view->scrollToEnd();
    // Hex text has three characters per byte, so both ends of the match are scaled.
    const qsizetype scale = mode == LogView::Mode::Hex ? 3 : 1;
    const qsizetype at = numberedLines(100).size();
    view->showSelection(scale * at, scale * (at + 8) - (scale == 3 ? 1 : 0));
    QCOMPARE(view->selectedText(), mode == LogView::Mode::Hex
                                       ? QStringLiteral("6C,69,6E,65,20,31,30,30")
                                       : QStringLiteral("line 100"));
    QVERIFY(!view->isAtEnd());
    // The first and the last character of the match must both have a place in the box, so a match
    // that is only partly scrolled into view fails.
    QVERIFY(!view->characterRect(scale * at).isEmpty());
    QVERIFY(!view->characterRect(scale * (at + 7)).isEmpty());
}

void tst_LogView::selectedTextAcrossStorageBlocks_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("to");
    // The log stores its bytes in blocks of 1 MiB. In hex the byte at the border starts at
    // position 3 * block.
    const qsizetype block = qsizetype(1) << 20;
    QTest::newRow("raw, across a block") << LogView::Mode::WrappedText << block - 5 << block + 5;
    QTest::newRow("raw, two blocks") << LogView::Mode::Text << qsizetype(3) << 2 * block + 1;
    QTest::newRow("hex, mid entry across a block")
        << LogView::Mode::Hex << 3 * block - 4 << 3 * block + 5;
    QTest::newRow("hex, one digit") << LogView::Mode::Hex << 3 * block + 1 << 3 * block + 2;
    QTest::newRow("hex, from a comma to the end")
        << LogView::Mode::Hex << qsizetype(2) << 6 * block + 30;
}

void tst_LogView::selectedTextAcrossStorageBlocks() {
    QFETCH(LogView::Mode, mode);
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, to);
    ReceiveLog log;
    auto view = makeView(log, mode);
    QByteArray bytes(2 * (qsizetype(1) << 20) + 10, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    log.append(bytes);
    const QByteArray whole = mode == LogView::Mode::Hex ? ReceiveLog::hexRendering(bytes) : bytes;
    view->setSelection(from, to);
    const QString selected = view->selectedText();
    // The length is checked first, with the end held to the length of the text, so a selection
    // that loses or doubles a character at a border shows up as a number.
    QCOMPARE(selected.size(), std::min(to, whole.size()) - from);
    QVERIFY(selected == QString::fromLatin1(whole.mid(from, to - from)));
}

// Provides a main() with the QApplication that the views, the clipboard and the popups need.
QTEST_MAIN(tst_LogView)
#include "tst_logview.moc"
