/*
 * Answers a screen reader's questions about a LogView: text, selection, cursor, places on screen
 * and visible scroll bars. Qt gets the object from the factory that install() registers and
 * reaches its text half through interface_cast(). Word, line and sentence questions go through
 * around(), which cuts a piece out of the log and runs Qt's default boundary code on it. No copy
 * of the text is kept, so each answer reflects the view at that moment. The constructor also ties
 * the log's append signal to an accessibility event, so new text is announced without being asked
 * for.
 */
#include "windows/toolkit/LogViewAccessible.h"

#include "windows/toolkit/LogView.h"

#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace {

// Around an offset, this many characters each way are enough to find its word, sentence or
// line, and a log of hours is never copied whole for one question.
constexpr int Reach = 4096;

// Qt's own boundary rules, run on a piece of the text.
class TextPiece : public QAccessibleTextInterface {
public:
    explicit TextPiece(QString text) : m_text(std::move(text)) {}

    // The interface leaves these methods pure, so each needs a body. The inherited boundary
    // methods read the piece through text() and characterCount(); the rest give neutral answers.
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    [[nodiscard]] int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    [[nodiscard]] int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    [[nodiscard]] QString text(int startOffset, int endOffset) const override {
        return m_text.mid(startOffset, endOffset - startOffset);
    }
    [[nodiscard]] int characterCount() const override { return static_cast<int>(m_text.size()); }
    [[nodiscard]] QRect characterRect(int) const override { return {}; }
    [[nodiscard]] int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    [[nodiscard]] QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        return {};
    }

private:
    QString m_text;
};

enum class Side { Before, At, After };

// Runs one boundary question on the piece of text around offset and gives the answer in
// offsets of the whole text.
QString around(const LogViewAccessible& log, int offset, QAccessible::TextBoundaryType type,
               Side side, int* startOffset, int* endOffset) {
    // Offset 5000 in a text of 10000 gives from 904 and to 9096, and the piece is then asked about
    // 5000 - 904 = 4096. Near either end the range is cut to the text. NoBoundary asks for the
    // whole text, so there the piece is not shortened.
    const int count = log.characterCount();
    const int from = type == QAccessible::NoBoundary ? 0 : std::max(0, offset - Reach);
    const int to = type == QAccessible::NoBoundary ? count : std::min(count, offset + Reach);
    const TextPiece piece(log.text(from, to));
    QString answer;
    if (side == Side::Before)
        answer = piece.textBeforeOffset(offset - from, type, startOffset, endOffset);
    else if (side == Side::At)
        answer = piece.textAtOffset(offset - from, type, startOffset, endOffset);
    else
        answer = piece.textAfterOffset(offset - from, type, startOffset, endOffset);
    *startOffset += from;
    *endOffset += from;
    return answer;
}

// Qt's accessibility calls count in int and the view in qsizetype. A value above INT_MAX stays at
// INT_MAX instead of wrapping round to a negative offset.
int clampedInt(qsizetype value) {
    return static_cast<int>(std::min<qsizetype>(value, INT_MAX));
}

// Null for any other object lets Qt go on to its other factories. Qt's accessibility cache takes
// ownership of the interface returned here.
QAccessibleInterface* logFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<LogView*>(object))
        return new LogViewAccessible(view);
    return nullptr;
}

} // namespace

// The connection's context is the view, so it ends with the view and not with this interface. The
// lambda must therefore capture the view alone and never this.
LogViewAccessible::LogViewAccessible(LogView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {
    // A reader hears what arrives, as from a text box that grows.
    QObject::connect(&view->log(), &ReceiveLog::appended, view,
                     [view](qsizetype from, qsizetype count) {
                         // Without an active accessibility client, the text is not built for each
                         // arrival.
                         if (!QAccessible::isActive())
                             return;
                         // The signal counts bytes, the reader characters, and in hex mode a byte
                         // takes three of them. Four bytes from byte 10 are announced as the text
                         // from 30 to 42.
                         const qsizetype scale = view->mode() == LogView::Mode::Hex ? 3 : 1;
                         QAccessibleTextInsertEvent inserted(
                             view, clampedInt(scale * from),
                             view->shownText(scale * from, scale * (from + count)));
                         QAccessible::updateAccessibility(&inserted);
                     });
}

void LogViewAccessible::install() {
    // The initialiser of a function static runs on the first call only, so the factory is
    // registered once.
    static const bool installed = [] {
        QAccessible::installFactory(logFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

LogView* LogViewAccessible::view() const {
    // The constructor takes nothing but a LogView, so the cast needs no check of the type.
    return static_cast<LogView*>(widget());
}

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast must stay: the text base lies at another address within the object than the widget
    // base, and Qt turns the void pointer straight back into a QAccessibleTextInterface.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogViewAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    // The role given in the constructor is EditableText, so the state has to tell the reader that
    // nothing can be typed here.
    state.readOnly = true;
    state.editable = false;
    state.selectableText = true;
    state.multiLine = view()->mode() != LogView::Mode::Hex;
    return state;
}

// The viewport is the text itself, so only the scroll bars in view are children.
QList<QWidget*> LogViewAccessible::scrollBars() const {
    QList<QWidget*> bars;
    for (QScrollBar* bar : {view()->verticalScrollBar(), view()->horizontalScrollBar()}) {
        // Visibility is asked relative to the view, so a hidden window does not change the number
        // of children. The vertical bar comes first and is child 0 whenever it is shown.
        if (bar->isVisibleTo(view()))
            bars.append(bar);
    }
    return bars;
}

int LogViewAccessible::childCount() const {
    return static_cast<int>(scrollBars().size());
}

QAccessibleInterface* LogViewAccessible::child(int index) const {
    const QList<QWidget*> bars = scrollBars();
    // The bars are gathered afresh on each call, so an index that was good at the last
    // childCount() can be out of range now.
    if (index < 0 || index >= bars.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(bars[index]);
}

int LogViewAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child)
        return -1;
    return static_cast<int>(scrollBars().indexOf(child->object()));
}

void LogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // Both offsets are already 0 here, so an early return leaves the caller with defined values.
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = clampedInt(view()->selectionStart());
    *endOffset = clampedInt(view()->selectionEnd());
}

int LogViewAccessible::selectionCount() const {
    // There is one range at most; equal ends are a bare cursor and count as no selection.
    return view()->selectionStart() < view()->selectionEnd() ? 1 : 0;
}

void LogViewAccessible::addSelection(int startOffset, int endOffset) {
    // With a single range to hold, adding a selection replaces the present one.
    setSelection(0, startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex) {
    // Giving the cursor as both ends leaves an empty range, which selectionCount() reports as
    // none.
    if (selectionIndex == 0)
        view()->setSelection(view()->cursorPosition(), view()->cursorPosition());
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset);
}

int LogViewAccessible::cursorPosition() const {
    return clampedInt(view()->cursorPosition());
}

void LogViewAccessible::setCursorPosition(int position) {
    // Moving the cursor is setting an empty range, so it also drops any selection.
    view()->setSelection(position, position);
}

// What the box shows, glyph for glyph: a reader hears the same characters a sighted user sees,
// and no NUL can end the text early on the accessibility bus.
QString LogViewAccessible::text(int startOffset, int endOffset) const {
    return view()->shownText(startOffset, endOffset);
}

QString LogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    return around(*this, offset, boundaryType, Side::Before, startOffset, endOffset);
}

QString LogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const {
    return around(*this, offset, boundaryType, Side::After, startOffset, endOffset);
}

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
    return around(*this, offset, boundaryType, Side::At, startOffset, endOffset);
}

int LogViewAccessible::characterCount() const {
    return clampedInt(view()->textSize());
}

QRect LogViewAccessible::characterRect(int offset) const {
    // The view answers in fractions of a pixel, and toAlignedRect() rounds outwards: a glyph from
    // 10.4 to 18.2 becomes 10 to 19 and is covered whole.
    const QRect local = view()->characterRect(offset).toAlignedRect();
    if (local.isEmpty())
        return {};
    return local.translated(view()->viewport()->mapToGlobal(QPoint(0, 0)));
}

int LogViewAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    // A point over a scroll bar or outside the box has no character, so positionAt() is asked only
    // about points within the viewport.
    if (!view()->viewport()->rect().contains(local))
        return -1;
    return clampedInt(view()->positionAt(local));
}

// The view keeps the place the user scrolled to; a reader's request does not move it.
void LogViewAccessible::scrollToSubstring(int, int) {}

// The whole text is one run without attributes, whatever the offset, so a reader stepping from run
// to run is done after one.
QString LogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    Q_UNUSED(offset);
    return {};
}
