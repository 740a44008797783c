#include "serial/ReceiveLog.h"
#include "serial/CodePage437.h"
#include "windows/toolkit/FileDialog.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace {

using Rows = QList<QByteArray>;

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

QByteArray allByteValues() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes + QByteArray("\r\n\xA0\x00\r", 5);
}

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
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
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

// Answers the file dialog and records the message boxes, for as long as it lives.
class Seams {
public:
    explicit Seams(QString answer) {
        FileDialog::setHandler(
            [this, answer](QWidget*, const QString& caption, const QString& suggested) {
                captions << caption;
                suggestions << suggested;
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
    QStringList messages;
};

} // namespace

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
    void selectAllAndCopyGiveExactText_data();
    void selectAllAndCopyGiveExactText();
    void keyboardAndMouseSelection();
    void hexSelectionCutsEntries();
    void clearEmptiesTheView();
    void paintsOnlyWhatIsVisible_data();
    void paintsOnlyWhatIsVisible();
    void contextMenuFromMouseAndKeyboard_data();
    void contextMenuFromMouseAndKeyboard();
    void saveAsWritesTheBoxText_data();
    void saveAsWritesTheBoxText();
    void failedSaveLeavesNoFile_data();
    void failedSaveLeavesNoFile();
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
    const char bytes[] = {'x', char(byte), 'y'};
    QCOMPARE(CodePage437::glyphs(QByteArrayView(bytes, 3)),
             QString(u'x') + QChar(glyph) + QString(u'y'));
}

void tst_LogView::codePage437IsOneToOne() {
    QSet<char16_t> glyphs;
    for (int byte = 1; byte < 256; ++byte)
        glyphs.insert(CodePage437::glyph(byte).unicode());
    // Only NUL and the space share their blank.
    QCOMPARE(glyphs.size(), 255);
}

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
    const auto endShown = [&] { return view->visibleRows().back().second == view->textSize(); };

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
    const qsizetype shown = view->firstVisiblePosition();
    QVERIFY(!view->isAtEnd());
    QVERIFY(shown > 0);
    log.append(numberedLines(50));
    QCOMPARE(view->firstVisiblePosition(), shown);
    QVERIFY(!view->isAtEnd());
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

    view->scrollToStart();
    QCOMPARE(view->firstVisiblePosition(), 0);
    log.append("y");
    QCOMPARE(view->firstVisiblePosition(), 0);
    view->scrollToEnd();
    log.append("z");
    QVERIFY(endShown());
}

void tst_LogView::selectAllAndCopyGiveExactText_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<QString>("expected");
    const QByteArray bytes = allByteValues();
    QTest::newRow("wrapped") << LogView::Mode::WrappedText << QString::fromLatin1(bytes);
    QTest::newRow("unwrapped") << LogView::Mode::Text << QString::fromLatin1(bytes);
    QTest::newRow("hex") << LogView::Mode::Hex
                         << QString::fromLatin1(bytes.toHex(',').toUpper() + ',');
}

void tst_LogView::selectAllAndCopyGiveExactText() {
    QFETCH(LogView::Mode, mode);
    QFETCH(QString, expected);
    ReceiveLog log;
    auto view = makeView(log, mode);
    log.append(allByteValues());
    QCOMPARE(view->text(), expected);

    QApplication::clipboard()->clear();
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    QCOMPARE(copied.size(), expected.size());
    QCOMPARE(copied, expected);
    QVERIFY(copied.contains(QChar(0x00A0)) || mode == LogView::Mode::Hex);
}

void tst_LogView::keyboardAndMouseSelection() {
    ReceiveLog log;
    auto view = makeView(log, LogView::Mode::WrappedText);
    setColumns(*view, 8);
    log.append("abcdefghijkl\r\nmn");

    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Right);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("bcd"));
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("bcdefghijkl"));
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("bcdefghijkl\r\nmn"));
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("bcdefghijkl\r\nmn"));

    // A drag from the second character of the first row to the third of the second.
    const QPoint from = view->characterRect(1).center().toPoint();
    const QPoint to = view->characterRect(10).center().toPoint() - QPoint(1, 0);
    QVERIFY(!from.isNull() && !to.isNull());
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from - QPoint(2, 0));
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
    view->setSelection(4, 10);
    QCOMPARE(view->selectedText(), QStringLiteral("D,00,F"));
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
    const QByteArray block = line.repeated(64 * 1024 / line.size());
    for (qsizetype size = 0; size < 10 * 1024 * 1024; size += block.size())
        log.append(block);

    // Far less than a screenful of a 10 MB log is drawn, and it is what the box shows.
    const qsizetype screenful = 40 * 1024;
    QScrollBar* bar = mode == LogView::Mode::Hex || (mode == LogView::Mode::Text && oneLine)
                          ? view->horizontalScrollBar()
                          : view->verticalScrollBar();
    for (int value : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        view->grab();
        const auto [first, last] = view->lastPaintedRange();
        QVERIFY2(last - first < screenful, qPrintable(QString::number(last - first)));
        QVERIFY(last > first);
        QCOMPARE(first, view->firstVisiblePosition());
        QVERIFY(last <= view->visibleRows().back().second);
    }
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
    QVERIFY(QTest::qWaitForWindowActive(view.get()));

    const auto open = [&] {
        if (keyboard) {
            // The window system turns the Menu key into this event (offscreen has no keyboard).
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                      view->viewport()->mapToGlobal(QPoint(1, 1)));
            QApplication::sendEvent(view->viewport(), &menuKey);
        } else {
            const QPoint at = view->viewport()->mapTo(view.get(), QPoint(10, 5));
            QTest::mouseClick(view->windowHandle(), Qt::RightButton, {}, at);
        }
        return openedMenu();
    };

    QMenu* menu = open();
    QVERIFY(menu);
    QCOMPARE(actionTexts(*menu), (QStringList{"Copy", "Select All", "-", "Save As..."}));
    QVERIFY(!actionNamed(*menu, "Copy")->isEnabled());
    actionNamed(*menu, "Select All")->trigger();
    menu->close();
    QCOMPARE(view->selectedText(), view->text());

    QApplication::clipboard()->clear();
    menu = open();
    QVERIFY(menu);
    QVERIFY(actionNamed(*menu, "Copy")->isEnabled());
    actionNamed(*menu, "Copy")->trigger();
    menu->close();
    QCOMPARE(QApplication::clipboard()->text(), view->text());
}

void tst_LogView::saveAsWritesTheBoxText_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("hex");
    // Past the log's 1 MiB storage blocks and the hex writer's pieces, with line ends between.
    QByteArray large;
    for (int i = 0; large.size() < 3 * 1024 * 1024 + 7; ++i)
        large += allByteValues() + QByteArray::number(i) + (i % 3 ? "\r\n" : "\r");
    QTest::newRow("raw") << LogView::Mode::WrappedText << allByteValues() << false;
    QTest::newRow("unwrapped raw") << LogView::Mode::Text << allByteValues() << false;
    QTest::newRow("hex") << LogView::Mode::Hex << allByteValues() << true;
    QTest::newRow("raw, 3 MB") << LogView::Mode::WrappedText << large << false;
    QTest::newRow("hex, 3 MB") << LogView::Mode::Hex << large << true;
    QTest::newRow("empty") << LogView::Mode::Hex << QByteArray() << true;
}

void tst_LogView::saveAsWritesTheBoxText() {
    QFETCH(LogView::Mode, mode);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, hex);
    ReceiveLog log;
    auto view = makeView(log, mode);
    view->setObjectName(QStringLiteral("txtSomeLog"));
    for (qsizetype at = 0; at < bytes.size(); at += 4000)
        log.append(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4000, bytes.size() - at)));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved"));
    Seams seams(path);
    std::unique_ptr<QMenu> menu(view->createContextMenu());
    actionNamed(*menu, "Save As...")->trigger();

    QCOMPARE(seams.captions, QStringList{"Save As"});
    QCOMPARE(QFileInfo(seams.suggestions.value(0)).fileName(),
             hex ? QStringLiteral("txtSomeLog.txt") : QStringLiteral("txtSomeLog.log"));
    QCOMPARE(seams.messages, QStringList());
    const QByteArray saved = fileBytes(path);
    QCOMPARE(saved.size(), view->textSize());
    QVERIFY(saved == view->text().toLatin1());
    QVERIFY(saved == (hex ? ReceiveLog::hexRendering(bytes) : bytes));
    // Only the file itself is left in the folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"saved"});
}

void tst_LogView::failedSaveLeavesNoFile_data() {
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<bool>("olderFile");
    QTest::newRow("no such folder") << false << false;
    QTest::newRow("disk full") << true << false;
    QTest::newRow("disk full, older file kept") << true << true;
}

void tst_LogView::failedSaveLeavesNoFile() {
    QFETCH(bool, diskFull);
    QFETCH(bool, olderFile);
    ReceiveLog log;
    auto view = makeView(log, LogView::Mode::Hex);
    log.append(QByteArray(512 * 1024, 'x'));

    QTemporaryDir folder;
    const QString path = diskFull ? folder.filePath(QStringLiteral("log.txt"))
                                  : folder.filePath(QStringLiteral("missing/log.txt"));
    if (olderFile) {
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older");
    }
    Seams seams(path);
    {
        std::unique_ptr<FileSizeLimit> limit(diskFull ? new FileSizeLimit(64 * 1024) : nullptr);
        std::unique_ptr<QMenu> menu(view->createContextMenu());
        actionNamed(*menu, "Save As...")->trigger();
    }
    QCOMPARE(seams.messages.size(), 1);
    QVERIFY2(seams.messages.first().startsWith("The log could not be saved to " + path + ": "),
             qPrintable(seams.messages.first()));
    QCOMPARE(QFile::exists(path), olderFile);
    if (olderFile)
        QCOMPARE(fileBytes(path), QByteArray("older"));
    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, olderFile ? QStringList{"log.txt"} : QStringList());
}

void tst_LogView::selectedTextAcrossStorageBlocks_data() {
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("to");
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
    QCOMPARE(selected.size(), std::min(to, whole.size()) - from);
    QVERIFY(selected == QString::fromLatin1(whole.mid(from, to - from)));
}

QTEST_MAIN(tst_LogView)
#include "tst_logview.moc"
