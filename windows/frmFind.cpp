/*
 * Searches a port's receive log for text or hex bytes and shows the match in the views of that
 * log. The constructor builds the dialog once, and showFor brings it up with the right port
 * chosen. A click on either find button runs find, which has pattern turn the entry into one set
 * of accepted bytes per position, searches onward from the current selection and wraps round once.
 * The selection in the views is the only record of where the search stands, so a user's own
 * selection moves the starting point.
 */
#include "windows/frmFind.h"

#include "serial/CodePage437.h"
#include "serial/modGlobalVars.h"
#include "windows/frmMain.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <climits>

namespace {

// Radio buttons with the same parent exclude each other, so each pair needs its own frame for the
// two choices to stay independent.
QRadioButton* option(QGroupBox* frame, const char* name, const char* caption, double top) {
    auto* button = new QRadioButton(QString::fromLatin1(caption), frame);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(Fonts::arial(8.25));
    Twips::place(button, 240, top, 1575, 255);
    return button;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, double top) {
    auto* push = new PushButton(QString::fromLatin1(caption), parent);
    push->setObjectName(QString::fromLatin1(name));
    push->setFont(Fonts::arial(8.25));
    Twips::place(push, 4320, top, 1215, 375);
    return push;
}

} // namespace

frmFind::frmFind() {
    setWindowTitle(QStringLiteral("Find"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(Fonts::arial(8.25));
    Forms::setFixedClientSize(*this, 5640, 1830);
    // The native window is made early so that place has one to work with; whenFramed below places
    // it again once the frame is there.
    create();
    layOut();
    place();
    Forms::whenFramed(*this, [this] { place(); });
}

void frmFind::layOut() {
    auto* lblFindWhat = new QLabel(QStringLiteral("Find &what:"), this);
    lblFindWhat->setObjectName(QStringLiteral("lblFindWhat"));
    Twips::place(lblFindWhat, 120, 165, 1035, 255);
    m_txtFindWhat = new QLineEdit(this);
    m_txtFindWhat->setObjectName(QStringLiteral("txtFindWhat"));
    // A line edit otherwise stops at 32767 characters and would cut a long pasted entry.
    m_txtFindWhat->setMaxLength(INT_MAX);
    m_txtFindWhat->setAccessibleName(QStringLiteral("Find what"));
    lblFindWhat->setBuddy(m_txtFindWhat);
    Twips::place(m_txtFindWhat, 1200, 120, 2895, 315);

    QGroupBox* fraFindAs =
        Controls::frame(this, QStringLiteral("Look For"), Twips::rect(120, 540, 1935, 855),
                        Fonts::arial(8.25, Fonts::BoldItalic));
    fraFindAs->setObjectName(QStringLiteral("fraFindAs"));
    m_optFindAs[0] = option(fraFindAs, "optFindAs(0)", "&Text as shown", 300);
    m_optFindAs[1] = option(fraFindAs, "optFindAs(1)", "Hex &bytes", 540);
    m_optFindAs[0]->setChecked(true);

    QGroupBox* fraFindIn =
        Controls::frame(this, QStringLiteral("Look In"), Twips::rect(2160, 540, 1935, 855),
                        Fonts::arial(8.25, Fonts::BoldItalic));
    fraFindIn->setObjectName(QStringLiteral("fraFindIn"));
    m_optFindIn[0] = option(fraFindIn, "optFindIn(0)", "&Main port", 300);
    m_optFindIn[1] = option(fraFindIn, "optFindIn(1)", "&Passthru port", 540);
    m_optFindIn[0]->setChecked(true);

    m_chkMatchCase = new QCheckBox(QStringLiteral("Match c&ase"), this);
    m_chkMatchCase->setObjectName(QStringLiteral("chkMatchCase"));
    Twips::place(m_chkMatchCase, 120, 1500, 1935, 255);
    m_lblFindResult = new QLabel(this);
    m_lblFindResult->setObjectName(QStringLiteral("lblFindResult"));
    m_lblFindResult->setAccessibleName(QStringLiteral("Find result"));
    Twips::place(m_lblFindResult, 2160, 1500, 3375, 255);

    m_cmdFindNext = button(this, "cmdFindNext", "Find &Next", 120);
    // Enter in the entry field therefore finds the next match.
    m_cmdFindNext->setDefault(true);
    m_cmdFindPrevious = button(this, "cmdFindPrevious", "Find Pre&vious", 540);
    m_cmdClose = button(this, "cmdClose", "Close", 960);

    connect(m_cmdFindNext, &QPushButton::clicked, this, [this] { find(true); });
    connect(m_cmdFindPrevious, &QPushButton::clicked, this, [this] { find(false); });
    // Rejecting hides the dialog but keeps the entry and the options for the next time.
    connect(m_cmdClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Over the composer of the main window, where it hides none of the logs; centred on the screen
// when there is no main window.
void frmFind::place() {
    const frmMain* main = Forms::existing<frmMain>();
    if (!main) {
        Forms::centre(*this);
        return;
    }
    // Half the difference in width centres it: a main window 10000 wide at 1000 and a dialog 6000
    // wide give a left edge of 3000.
    Forms::Move(*this, Forms::Left(*main) + (Forms::Width(*main) - Forms::Width(*this)) / 2,
                Forms::Top(*main) + 900);
}

void frmFind::showFor(const LogView* view) {
    // Logs are compared by address, as it matters which log it is and not what it contains. Any
    // log but the pass-through one selects the main port.
    if (view)
        m_optFindIn[&view->log() == &modGlobalVars::PassPortLog() ? 1 : 0]->setChecked(true);
    show();
    raise();
    activateWindow();
    // Selecting the old entry lets the user type over it or search for it again.
    m_txtFindWhat->setFocus(Qt::ShortcutFocusReason);
    m_txtFindWhat->selectAll();
}

ReceiveLog& frmFind::chosenLog() const {
    return m_optFindIn[1]->isChecked() ? modGlobalVars::PassPortLog()
                                       : modGlobalVars::MainPortLog();
}

// The caller must start with an empty problem, since it is written only on failure and is what
// tells failure from success.
LogSearch::Pattern frmFind::pattern(QString& problem) const {
    const QString typed = m_txtFindWhat->text();
    if (typed.isEmpty()) {
        problem = QStringLiteral("Type what to find.");
        return {};
    }
    if (m_optFindAs[1]->isChecked()) {
        static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
        static const QRegularExpression pairs(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
        // Separators are dropped before pairing, so "0D 0A" and "0D,0A" both become 0D0A, but "D
        // A" becomes the single byte DA.
        const QString digits = typed.split(separators, Qt::SkipEmptyParts).join(QString());
        // An odd number of digits fails here, and so does an entry of separators alone, which
        // leaves nothing to match.
        if (!pairs.match(digits).hasMatch()) {
            problem = QStringLiteral("Type hex bytes as pairs of digits, such as 0D 0A.");
            return {};
        }
        return LogSearch::exactly(QByteArray::fromHex(digits.toLatin1()));
    }
    // Each character stands for every byte the logs draw with it: a blank for NUL and space.
    const bool exactCase = m_chkMatchCase->isChecked();
    // Without exact case, "A" accepts both 41 and 61 hex.
    LogSearch::Pattern wanted;
    for (const QChar typedChar : typed) {
        std::bitset<256> bytes;
        for (int byte = 0; byte < 256; ++byte) {
            const QChar shown = CodePage437::glyph(static_cast<unsigned char>(byte));
            bytes[static_cast<std::size_t>(byte)] =
                exactCase ? shown == typedChar : shown.toCaseFolded() == typedChar.toCaseFolded();
        }
        // A character that no byte is drawn as could never match, so the user is told which one it
        // is instead of just "Not found."
        if (bytes.none()) {
            problem = QStringLiteral("No byte shows as \"%1\".").arg(typedChar);
            return {};
        }
        wanted.push_back(bytes);
    }
    return wanted;
}

void frmFind::find(bool forward) {
    QString problem;
    const LogSearch::Pattern wanted = pattern(problem);
    if (!problem.isEmpty()) {
        m_lblFindResult->setText(problem);
        return;
    }
    // The log is chosen by the option buttons, not by the box that last had the focus.
    ReceiveLog& log = chosenLog();
    const QList<LogView*> views = LogView::viewsOf(log);
    // The search goes on from the selection of the box the user was in last.
    const LogView* origin =
        views.contains(LogView::lastFocused()) ? LogView::lastFocused() : views.value(0);
    // With no view to start from, both ends stay at 0.
    qsizetype from = 0;
    qsizetype to = 0;
    if (origin) {
        // A hex view uses three characters per byte, two digits and a blank; a text view uses one.
        const qsizetype scale = origin->mode() == LogView::Mode::Hex ? 3 : 1;
        from = origin->selectionStart() / scale;
        // The end is rounded up so that a partly selected byte counts as whole: characters 4 to 5
        // of a hex view give bytes 1 to 2.
        to = (origin->selectionEnd() + scale - 1) / scale;
    }
    qsizetype at =
        forward ? LogSearch::forward(log, wanted, to) : LogSearch::backward(log, wanted, from);
    // A negative result means no match on this side of the selection, so the search is repeated
    // once from the far end. It may then find the match already selected.
    const bool wrapped = at < 0;
    if (wrapped) {
        at = forward ? LogSearch::forward(log, wanted, 0)
                     : LogSearch::backward(log, wanted, log.size());
    }
    if (at < 0) {
        m_lblFindResult->setText(QStringLiteral("Not found."));
        return;
    }
    const auto length = static_cast<qsizetype>(wanted.size());
    for (LogView* view : views) {
        // Two bytes at 5 cover characters 15 to 20 in a hex view; the 1 taken off leaves out the
        // blank after the last pair.
        if (view->mode() == LogView::Mode::Hex)
            view->showSelection(3 * at, 3 * (at + length) - 1);
        else
            view->showSelection(at, at + length);
    }
    // Positions count from 0, and the hex form is padded to eight digits: byte 26 reads 0000001a.
    QString found =
        QStringLiteral("Found at byte %1 (hex %2).").arg(at).arg(at, 8, 16, QLatin1Char('0'));
    if (wrapped)
        found += forward ? QStringLiteral(" From the start again.")
                         : QStringLiteral(" From the end again.");
    m_lblFindResult->setText(found);
}
