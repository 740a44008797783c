/*
 * Tests what a screen reader is told about the log box, the status line and menu items. Most tests
 * fill a ReceiveLog, put a LogView on it, ask QAccessible for the view's interface and compare its
 * answers with the text, the selection or the position on screen. Offsets count from 0 and the end
 * of a range is not part of it. The interfaces come from the factories that initTestCase installs,
 * so these must be in place before the first query.
 */
#include "serial/ReceiveLog.h"
#include "serial/CodePage437.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/LogViewAccessible.h"
#include "windows/toolkit/MenuItemAccessible.h"
#include "windows/toolkit/StatusPane.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <memory>

class tst_accessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        LogViewAccessible::install();
        MenuItemAccessible::install();
    }

    void logTextReadsAsShown_data() {
        QTest::addColumn<LogView::Mode>("mode");
        QTest::addColumn<QString>("text");
        // The same 9 bytes serve both rows. As raw text they are 9 characters, with 0xFF read as a
        // no-break space; as hex they are 27, two digits and a comma per byte.
        QTest::newRow("raw") << LogView::Mode::WrappedText << QStringLiteral("AT\r\nOK\r\n\u00A0");
        QTest::newRow("hex") << LogView::Mode::Hex << QStringLiteral("41,54,0D,0A,4F,4B,0D,0A,FF,");
    }
    void logTextReadsAsShown() {
        QFETCH(LogView::Mode, mode);
        QFETCH(QString, text);
        ReceiveLog log;
        LogView view(log, mode);
        view.resize(300, 160);
        // Appended after the view was made, so the view has to follow its log.
        log.append("AT\r\nOK\r\n\xFF");

        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&view);
        QAccessibleTextInterface* reading = face->textInterface();
        QVERIFY(reading);
        QCOMPARE(face->role(), QAccessible::EditableText);
        QVERIFY(face->state().readOnly);
        QCOMPARE(reading->characterCount(), text.size());
        QCOMPARE(reading->text(0, reading->characterCount()), text);
        // The range 2 to 6 holds 4 characters: the line break and "OK" in raw mode, ",54," in hex
        // mode.
        QCOMPARE(reading->text(2, 6), text.mid(2, 4));
    }

    // NUL, every control code, a shade block and 0xFF read as the glyphs the box draws, to
    // the end of the log; the box's own text stays the bytes.
    void controlCodesReadAsTheirGlyphs() {
        QByteArray bytes("NUL:");
        // Added as a single char, because a string literal would end at the zero.
        bytes += '\0';
        for (char code = 0x01; code <= 0x1F; ++code)
            bytes += code;
        // The blank after \xFF also ends the escape; an "e" directly behind it would be read as
        // another hex digit.
        bytes += "\xB0\xFF end";
        QString shown = QStringLiteral("NUL: ");
        // CR and LF stay themselves, so that line breaks survive; the other codes become the
        // glyphs of code page 437.
        for (int code = 0x01; code <= 0x1F; ++code)
            shown += code == '\r' || code == '\n' ? QChar(code) : CodePage437::glyph(code);
        shown += QStringLiteral("\u2591\u00A0 end");

        ReceiveLog log;
        LogView view(log, LogView::Mode::WrappedText);
        view.resize(300, 160);
        log.append(bytes);
        QAccessibleTextInterface* reading =
            QAccessible::queryAccessibleInterface(&view)->textInterface();
        // One character per byte, 4 + 1 + 31 + 2 + 4 = 42, so offsets in the spoken text match
        // offsets in the log.
        QCOMPARE(reading->characterCount(), bytes.size());
        const QString read = reading->text(0, reading->characterCount());
        QCOMPARE(read, shown);
        QVERIFY(!read.contains(QChar(0)));
        QVERIFY(read.endsWith(QStringLiteral(" end")));
        // Offset 4 is the NUL, read as a blank, so offset 5 is code 0x01, the white smiling face.
        QCOMPARE(read.at(5), QChar(0x263A));
        QCOMPARE(view.text(), QString::fromLatin1(bytes));
    }

    void linesAndSelectionOfTheLog() {
        ReceiveLog log;
        LogView view(log, LogView::Mode::Text);
        view.resize(300, 160);
        log.append("first line\nsecond line\nthird");
        QAccessibleTextInterface* reading =
            QAccessible::queryAccessibleInterface(&view)->textInterface();

        int start = -1;
        int end = -1;
        QCOMPARE(reading->textAtOffset(14, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("second line\n"));
        // "first line" and its line feed take offsets 0 to 10, so the second line starts at 11.
        // With its own line feed it has 12 characters and ends at 23.
        QCOMPARE(start, 11);
        QCOMPARE(end, 23);
        QCOMPARE(reading->textAtOffset(13, QAccessible::WordBoundary, &start, &end),
                 QStringLiteral("second"));

        QCOMPARE(reading->selectionCount(), 0);
        // Made through the interface and checked in the view: offsets 6 to 9 of "first line" are
        // "line", and 10 is the exclusive end.
        reading->setSelection(0, 6, 10);
        QCOMPARE(view.selectedText(), QStringLiteral("line"));
        reading->selection(0, &start, &end);
        QCOMPARE(start, 6);
        QCOMPARE(end, 10);
        reading->removeSelection(0);
        QCOMPARE(reading->selectionCount(), 0);
        reading->setCursorPosition(3);
        QCOMPARE(reading->cursorPosition(), 3);
    }

    // A window of the text answers near the end of a log far longer than that window.
    void longLogsAnswerAroundTheOffset() {
        ReceiveLog log;
        LogView view(log, LogView::Mode::Text);
        // The line feed sits at offset 100000, so "last" covers 100001 to 100004. The offsets
        // returned must count from the start of the log and not from the start of a window within
        // it.
        log.append(QByteArray(100000, 'x') + "\nlast words");
        QAccessibleTextInterface* reading =
            QAccessible::queryAccessibleInterface(&view)->textInterface();
        int start = -1;
        int end = -1;
        QCOMPARE(reading->textAtOffset(100003, QAccessible::WordBoundary, &start, &end),
                 QStringLiteral("last"));
        QCOMPARE(start, 100001);
        QCOMPARE(end, 100005);
    }

    void placesOnScreenRoundTrip() {
        ReceiveLog log;
        LogView view(log, LogView::Mode::Text);
        view.setFont(Fonts::terminal(9));
        view.resize(300, 160);
        view.show();
        // Positions on screen mean something only once the window is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        log.append("abcdef\nghijkl");
        QAccessibleTextInterface* reading =
            QAccessible::queryAccessibleInterface(&view)->textInterface();

        // The first line takes 7 offsets with its line feed, so 9 is the "i", the third letter of
        // the second line.
        const QRect box = reading->characterRect(9);
        QVERIFY(!box.isEmpty());
        QCOMPARE(reading->offsetAtPoint(box.center()), 9);
        // A point outside the view belongs to no character and gives -1.
        QCOMPARE(reading->offsetAtPoint(view.mapToGlobal(QPoint(-20, -20))), -1);
    }

    void scrollBarsAreItsChildren() {
        ReceiveLog log;
        LogView view(log, LogView::Mode::Text);
        view.resize(300, 160);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&view);

        QCOMPARE(face->childCount(), 2);
        QCOMPARE(face->child(0)->role(), QAccessible::ScrollBar);
        // The vertical bar comes first; code that walks the children relies on this order.
        QCOMPARE(face->child(0)->object(), view.verticalScrollBar());
        QCOMPARE(face->indexOfChild(face->child(1)), 1);
    }

    void statusLineReadsAsText() {
        StatusPane pane;
        pane.setText(QStringLiteral("COM1:9600,N,8,1\tPort Closed\tPass: Off"));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&pane);

        QCOMPARE(face->role(), QAccessible::StaticText);
        // Each tab between the panes is read as three blanks.
        QCOMPARE(face->text(QAccessible::Name),
                 QStringLiteral("COM1:9600,N,8,1   Port Closed   Pass: Off"));
    }

    void menuCaptionsReadWithoutTheirMarks_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("two marks") << "E&x&it"
                                   << "Exit";
        QTest::newRow("a doubled ampersand") << "Save && E&x&it"
                                             << "Save & Exit";
        // An ampersand with nothing after it is dropped like any other mark; only a doubled one
        // leaves an "&".
        QTest::newRow("trailing ampersand") << "A&b&c&"
                                            << "Abc&";
    }
    void menuCaptionsReadWithoutTheirMarks() {
        QFETCH(QString, caption);
        QFETCH(QString, spoken);
        // The caption is checked twice, from the function itself and below through the interface
        // of a real menu item, which must give the same name.
        QCOMPARE(MenuItemAccessible::spoken(caption), spoken);

        QMenu menu;
        QAction* item = menu.addAction(caption);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), spoken);
        QCOMPARE(face->role(), QAccessible::MenuItem);
        QCOMPARE(face->parent()->object(), &menu);
        int triggered = 0;
        connect(item, &QAction::triggered, this, [&triggered] { ++triggered; });
        // A press through the interface must trigger the action once, as a click would.
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(triggered, 1);
    }
};

QTEST_MAIN(tst_accessibility)
#include "tst_accessibility.moc"
