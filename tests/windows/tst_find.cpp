/*
 * Checks the Find window against three views of two logs: a text and a hex view of the main port's
 * log, and a text view of the pass-through port's. A test fills a log, types into the window and
 * clicks or presses a key; the result is read from the label and from the selections in the views.
 * Text views count one character to a byte and hex views three, so one match has different
 * positions in the two. The logs are global and are emptied before each test.
 */
#include "serial/ReceiveLog.h"
#include "serial/modGlobalVars.h"
#include "windows/frmFind.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LogView.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace {

// Pixels from twips, 15 to a pixel, halves up.
int px(int twips) {
    // Adding half a pixel before the integer division rounds to the nearest: 375 twips give 765 /
    // 30 = 25, 8 give 31 / 30 = 1 and 7 give 29 / 30 = 0. It holds for values from zero up, since
    // C++ division cuts towards zero.
    return (twips * 2 + 15) / 30;
}

} // namespace

class tst_find : public QObject {
    Q_OBJECT

private slots:
    void init() {
        modGlobalVars::MainPortLog().clear();
        modGlobalVars::PassPortLog().clear();
        // The first two views share one log, so a match found there has to be selected in both.
        m_text = std::make_unique<LogView>(modGlobalVars::MainPortLog(), LogView::Mode::Text);
        m_hex = std::make_unique<LogView>(modGlobalVars::MainPortLog(), LogView::Mode::Hex);
        m_pass = std::make_unique<LogView>(modGlobalVars::PassPortLog(), LogView::Mode::Text);
        for (LogView* view : {m_text.get(), m_hex.get(), m_pass.get()})
            view->resize(300, 160);
        m_find = &Forms::instance<frmFind>();
    }
    void cleanup() {
        // The Find window is unloaded and its deletion delivered before the views are destroyed,
        // so it does not outlive the views it has worked with.
        Forms::unload<frmFind>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_text.reset();
        m_hex.reset();
        m_pass.reset();
    }

    void laidOutInTwipsAndNamed() {
        m_find->show();
        QCOMPARE(m_find->windowTitle(), QStringLiteral("Find"));
        QCOMPARE(m_find->size(), QSize(px(5640), px(1830)));
        // It must leave the other windows usable, since a user may pick a new starting place in a
        // view while it is open.
        QVERIFY(!m_find->isModal());
        QCOMPARE(m_find->txtFindWhat()->geometry(), QRect(px(1200), px(120), px(2895), px(315)));
        QCOMPARE(m_find->cmdFindNext()->geometry(), QRect(px(4320), px(120), px(1215), px(375)));
        QCOMPARE(m_find->findChild<QGroupBox*>(QStringLiteral("fraFindIn"))->geometry(),
                 QRect(px(2160), px(540), px(1935), px(855)));
        QCOMPARE(m_find->optFindIn(1)->geometry(), QRect(px(240), px(540), px(1575), px(255)));
        QVERIFY(m_find->cmdFindNext()->isDefault());

        // Names are collected first, so that one failure lists the controls without a name
        // together.
        QStringList unnamed;
        for (QWidget* control : m_find->findChildren<QWidget*>()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            // The result label is left out here and has a check of its own below.
            if (face->text(QAccessible::Name).isEmpty() && control != m_find->lblFindResult())
                unnamed << control->objectName();
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", ")));
        QCOMPARE(
            QAccessible::queryAccessibleInterface(m_find->txtFindWhat())->text(QAccessible::Name),
            QStringLiteral("Find what"));
        QCOMPARE(
            QAccessible::queryAccessibleInterface(m_find->lblFindResult())->text(QAccessible::Name),
            QStringLiteral("Find result"));
    }

    // What is typed is matched against what the boxes show; each box of the log selects it.
    void findsAsShownOrAsHex_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<qsizetype>("at");
        QTest::addColumn<qsizetype>("length");
        // Positions count bytes in the log that the test fills: "Ab: ab" starts at 0, CR LF at 6,
        // "AT" at 8, byte 01 at 10, "OK" at 11, CR LF at 13, byte B0 at 15, and x, NUL, x at 16 to
        // 18.
        QTest::newRow("plain text") << "OK" << false << false << qsizetype(11) << qsizetype(2);
        QTest::newRow("any case") << "aB" << false << false << qsizetype(0) << qsizetype(2);
        // Case rules out the "Ab" at 0, so the match moves on to 4.
        QTest::newRow("matching case") << "ab" << false << true << qsizetype(4) << qsizetype(2);
        QTest::newRow("matching case, none")
            << "oK" << false << true << qsizetype(-1) << qsizetype(2);
        QTest::newRow("a control code's glyph")
            << QStringLiteral("\u263AOK") << false << false << qsizetype(10) << qsizetype(3);
        QTest::newRow("a shade block")
            << QStringLiteral("\u2591") << false << false << qsizetype(15) << qsizetype(1);
        // NUL is shown as a blank, so a typed space matches the byte at 17.
        QTest::newRow("a blank is also NUL")
            << "x x" << false << false << qsizetype(16) << qsizetype(3);
        // The three hex rows accept blanks, commas or no separator, and digits in either case.
        QTest::newRow("hex with blanks")
            << "0d 0a" << true << false << qsizetype(6) << qsizetype(2);
        QTest::newRow("hex as the box shows it")
            << "4F,4B," << true << false << qsizetype(11) << qsizetype(2);
        QTest::newRow("hex in one run") << "B078" << true << false << qsizetype(15) << qsizetype(2);
        QTest::newRow("not there") << "zz" << false << false << qsizetype(-1) << qsizetype(2);
    }
    void findsAsShownOrAsHex() {
        QFETCH(QString, typed);
        QFETCH(bool, hex);
        QFETCH(bool, matchCase);
        QFETCH(qsizetype, at);
        QFETCH(qsizetype, length);
        // The length is given because the data holds a NUL; without it QByteArray would stop there
        // and drop the last two bytes.
        modGlobalVars::MainPortLog().append(QByteArray("Ab: ab\r\nAT\x01"
                                                       "OK\r\n\xB0x\0x",
                                                       19));

        m_find->txtFindWhat()->setText(typed);
        m_find->optFindAs(hex ? 1 : 0)->setChecked(true);
        m_find->chkMatchCase()->setChecked(matchCase);
        QTest::mouseClick(m_find->cmdFindNext(), Qt::LeftButton);

        if (at < 0) {
            QCOMPARE(m_find->lblFindResult()->text(), QStringLiteral("Not found."));
            // A search without a match leaves no selection behind.
            QCOMPARE(m_text->selectionStart(), m_text->selectionEnd());
            return;
        }
        QVERIFY2(m_find->lblFindResult()->text().startsWith(
                     QStringLiteral("Found at byte %1 (hex ").arg(at)),
                 qPrintable(m_find->lblFindResult()->text()));
        QCOMPARE(m_text->selectionStart(), at);
        QCOMPARE(m_text->selectionEnd(), at + length);
        // A byte takes two digits and a comma in the hex view, and the comma after the last byte
        // is not selected. For "OK" at 11 the selection runs from 33 to 3 * 13 - 1 = 38, which
        // covers "4F,4B".
        QCOMPARE(m_hex->selectionStart(), 3 * at);
        QCOMPARE(m_hex->selectionEnd(), 3 * (at + length) - 1);
        // The pass-through log is not being searched, so its view stays untouched.
        QCOMPARE(m_pass->selectionEnd(), 0);
    }

    void nextPreviousAndAround() {
        modGlobalVars::MainPortLog().append("ab ab ab");
        m_find->txtFindWhat()->setText(QStringLiteral("ab"));
        // Both helpers return where the match starts in the text view, which equals the byte
        // position in the log: 0, 3 and 6.
        const auto next = [this] {
            QTest::mouseClick(m_find->cmdFindNext(), Qt::LeftButton);
            return m_text->selectionStart();
        };
        const auto previous = [this] {
            QTest::mouseClick(m_find->cmdFindPrevious(), Qt::LeftButton);
            return m_text->selectionStart();
        };
        QCOMPARE(next(), 0);
        QCOMPARE(next(), 3);
        QCOMPARE(next(), 6);
        // The label mentions going round only after the search has passed an end of the log.
        QVERIFY(!m_find->lblFindResult()->text().contains(QStringLiteral("again")));
        QCOMPARE(next(), 0);
        QVERIFY(m_find->lblFindResult()->text().endsWith(QStringLiteral("From the start again.")));
        // Going back from the first match wraps to the last one.
        QCOMPARE(previous(), 6);
        QVERIFY(m_find->lblFindResult()->text().endsWith(QStringLiteral("From the end again.")));
        QCOMPARE(previous(), 3);
        // From a place the user chose in a box.
        m_hex->setFocus();
        // An empty selection acts as a cursor. Hex position 12 is byte 12 / 3 = 4, past the match
        // at 3, so the next match is at 6.
        m_hex->setSelection(12, 12);
        QCOMPARE(next(), 6);
    }

    void refusesWhatCannotBeFound_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("problem");
        QTest::newRow("nothing") << "" << false << "Type what to find.";
        QTest::newRow("odd digits") << "0D 0" << true
                                    << "Type hex bytes as pairs of digits, "
                                       "such as 0D 0A.";
        QTest::newRow("not hex") << "0G" << true
                                 << "Type hex bytes as pairs of digits, such as "
                                    "0D 0A.";
        // The euro sign is not among the characters that the text view uses to show bytes, so no
        // log could contain it.
        QTest::newRow("no byte shows so")
            << QStringLiteral("\u20AC") << false << QStringLiteral("No byte shows as \"\u20AC\".");
    }
    void refusesWhatCannotBeFound() {
        QFETCH(QString, typed);
        QFETCH(bool, hex);
        QFETCH(QString, problem);
        // This text contains "0D 0", so a hex search that fell back to plain text would find
        // something instead of refusing.
        modGlobalVars::MainPortLog().append("0D 0A");
        m_find->txtFindWhat()->setText(typed);
        m_find->optFindAs(hex ? 1 : 0)->setChecked(true);
        QTest::mouseClick(m_find->cmdFindNext(), Qt::LeftButton);
        QCOMPARE(m_find->lblFindResult()->text(), problem);
        // A refused search must not move the selection.
        QCOMPARE(m_text->selectionEnd(), 0);
    }

    // Opened from a box of the pass-through log, it looks there.
    void opensForTheBoxInUse() {
        modGlobalVars::MainPortLog().append("main");
        modGlobalVars::PassPortLog().append("..pass");
        // The view passed in decides which log is searched: index 1 stands for the pass-through
        // log and 0 for the main one.
        m_find->showFor(m_pass.get());
        QVERIFY(m_find->optFindIn(1)->isChecked());
        QVERIFY(m_find->isVisible());
        QTest::keyClicks(m_find->txtFindWhat(), QStringLiteral("pass"));
        // Return reaches Find Next because it is the window's default button.
        QTest::keyClick(m_find->txtFindWhat(), Qt::Key_Return);
        QCOMPARE(m_pass->selectedText(), QStringLiteral("pass"));
        QCOMPARE(m_text->selectionEnd(), 0);
        m_find->showFor(m_hex.get());
        QVERIFY(m_find->optFindIn(0)->isChecked());
        // The earlier text is kept and selected, so typing replaces it and Return alone would
        // search for it again.
        QCOMPARE(m_find->txtFindWhat()->selectedText(), QStringLiteral("pass"));
        QTest::keyClick(m_find->txtFindWhat(), Qt::Key_Escape);
        QVERIFY(!m_find->isVisible());
    }

private:
    std::unique_ptr<LogView> m_text;
    std::unique_ptr<LogView> m_hex;
    std::unique_ptr<LogView> m_pass;
    // Not owned here: Forms creates and unloads the window, and init fetches the new one for the
    // next test.
    frmFind* m_find = nullptr;
};

QTEST_MAIN(tst_find)
#include "tst_find.moc"
