/*
 * Connects a scrollable, selectable text box to a growing log: user input and log signals change
 * the layout's top and column or the selection, and the paint code draws from that state. Most
 * scrolling goes to the layout first, then to the scroll bars through syncScrollBars, and then to
 * scrolledByUser, which decides whether the box keeps following the end. Movement that starts at a
 * bar comes back through scrollContentsBy, and m_syncing keeps the two directions from feeding
 * each other. After a change of text, font or size, updateScrollBars has to refresh the layout and
 * the bar ranges before the box can be placed at its end. A file-wide list of boxes and a pointer
 * to the last focused one serve lookups from elsewhere.
 */
#include "windows/toolkit/LogView.h"

#include "serial/CodePage437.h"
#include "windows/toolkit/FileDialog.h"
#include "windows/toolkit/LogFile.h"
#include "windows/toolkit/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

constexpr int kMargin = LogLayout::margin;

// Scroll bars hold ints: a range beyond them scrolls in units of 2^shift positions.
int shiftFor(qsizetype maximum) {
    // With a maximum of 3,000,000,000 the loop stops at shift 2: shifted by 1 it is still above
    // INT_MAX / 2, shifted by 2 it is 750,000,000. The limit of half the int range leaves room to
    // add a step to a bar's value without overflow.
    int shift = 0;
    while ((maximum >> shift) > INT_MAX / 2)
        ++shift;
    return shift;
}

// Filled by the constructor and emptied by the destructor, so its order is the order of
// construction and it holds no destroyed box.
QList<LogView*>& allViews() {
    static QList<LogView*> views;
    return views;
}

// The QPointer turns null when the box is destroyed, so lastFocused() cannot return a dangling
// pointer.
QPointer<LogView>& focusedLast() {
    static QPointer<LogView> view;
    return view;
}

const QString kBytesForm = QStringLiteral("The bytes as received (*.txt *.log)");
const QString kDumpForm = QStringLiteral("Hex dump: offset, 16 bytes a line, text (*.txt)");
const QString kHexForm = QStringLiteral("Hex as shown: two digits and a comma a byte (*.txt)");

// Where Save As looks first: the folder of the latest save in this run, else home.
QString& saveFolder() {
    static QString folder = QDir::homePath();
    return folder;
}

// A selection of a log that may run to many megabytes is turned into text only when another
// program pastes it, not each time the user selects.
class SelectionData : public QMimeData {
public:
    // Keeps positions, not text. They stay meaningful while the log grows at its end; onCleared
    // withdraws the offer when the text goes.
    SelectionData(const LogView& view, qsizetype from, qsizetype to)
        : m_view(&view), m_from(from), m_to(to) {}

    // Format queries are answered from a constant, so asking what is on offer renders nothing.
    [[nodiscard]] QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    [[nodiscard]] bool hasFormat(const QString& mimeType) const override {
        return mimeType == u"text/plain";
    }
    [[nodiscard]] bool isFrom(const LogView* view) const { return m_view == view; }

protected:
    // The text is built here, on each request. An empty QVariant answers for other formats and for
    // a box that has been destroyed.
    [[nodiscard]] QVariant retrieveData(const QString& mimeType, QMetaType) const override {
        if (!m_view || mimeType != u"text/plain")
            return {};
        return m_view->shownText(m_from, m_to);
    }

private:
    // The clipboard owns this object and may keep it longer than the box lives, hence a guarded
    // pointer.
    QPointer<const LogView> m_view;
    qsizetype m_from;
    qsizetype m_to;
};

} // namespace

LogView::LogView(ReceiveLog& log, Mode mode, QWidget* parent)
    : QAbstractScrollArea(parent), m_log(log), m_layout(log, mode),
      m_background(palette().color(QPalette::Base)) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setVerticalScrollBarPolicy(mode == Mode::Hex ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(mode == Mode::WrappedText ? Qt::ScrollBarAlwaysOff
                                                           : Qt::ScrollBarAlwaysOn);
    // The wrapped mode's scroll bar counts bytes, so its steps are taken as rows here.
    if (mode == Mode::WrappedText) {
        // The signal comes after the slider position has moved by its own step but before the
        // value follows. scrollBy ends in setValue with the layout's top, which replaces that
        // position, so the step of plain bytes never takes effect.
        connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                scrollBy(1);
                break;
            case QAbstractSlider::SliderSingleStepSub:
                scrollBy(-1);
                break;
            case QAbstractSlider::SliderPageStepAdd:
                scrollBy(m_layout.fullRows());
                break;
            case QAbstractSlider::SliderPageStepSub:
                scrollBy(-m_layout.fullRows());
                break;
            // Drags and jumps to either end are not steps; they change the bar's value and arrive
            // in scrollContentsBy.
            default:
                break;
            }
        });
    }
    connect(&m_log, &ReceiveLog::appended, this, &LogView::onAppended);
    connect(&m_log, &ReceiveLog::cleared, this, &LogView::onCleared);
    // The font and the viewport size must be set before updateScrollBars, since the layout works
    // out its last top from both.
    m_layout.setFont(font());
    m_layout.setViewportSize(viewport()->size());
    updateScrollBars();
    allViews().append(this);
}

LogView::~LogView() {
    allViews().removeOne(this);
}

QList<LogView*> LogView::viewsOf(const ReceiveLog& log) {
    QList<LogView*> views;
    for (LogView* view : std::as_const(allViews())) {
        // Logs are compared by address: two logs with equal contents are still different logs.
        if (&view->log() == &log)
            views.append(view);
    }
    return views;
}

LogView* LogView::lastFocused() {
    return focusedLast();
}

void LogView::setBackgroundColour(const QColor& colour) {
    m_background = colour;
    viewport()->update();
}

QString LogView::text() const {
    return m_layout.text(0, textSize());
}

qsizetype LogView::textSize() const {
    return m_layout.textSize();
}

QString LogView::selectedText() const {
    return m_layout.text(selectionStart(), selectionEnd());
}

QString LogView::shownText(qsizetype from, qsizetype to) const {
    return m_layout.shownText(from, to);
}

QString LogView::selectedShownText() const {
    return m_layout.shownText(selectionStart(), selectionEnd());
}

qsizetype LogView::selectionStart() const {
    return std::min(m_anchor, m_cursor);
}

qsizetype LogView::selectionEnd() const {
    return std::max(m_anchor, m_cursor);
}

// Neither scrolls nor offers the selection to other programs. The cursor may lie before the
// anchor, and textSize() itself is a valid position, after the last character: with 10 characters,
// (8, 50) becomes anchor 8 and cursor 10.
void LogView::setSelection(qsizetype anchor, qsizetype cursor) {
    m_anchor = std::clamp<qsizetype>(anchor, 0, textSize());
    m_cursor = std::clamp<qsizetype>(cursor, 0, textSize());
    viewport()->update();
}

void LogView::selectAll() {
    setSelection(0, textSize());
    publishSelection();
}

void LogView::showSelection(qsizetype anchor, qsizetype cursor) {
    m_anchor = std::clamp<qsizetype>(anchor, 0, textSize());
    m_cursor = std::clamp<qsizetype>(cursor, 0, textSize());
    // The end first and then the start, so that a match longer than the box shows its start.
    m_layout.showPosition(std::max(m_cursor, m_anchor));
    m_layout.showPosition(std::min(m_cursor, m_anchor));
    syncScrollBars();
    // Showing a match away from the end also stops the following, so that newly received bytes do
    // not scroll the match out of view.
    scrolledByUser();
}

// Unlike the X11 selection, the text is built at once, so the clipboard keeps it after the log is
// cleared. With nothing selected the clipboard is left as it was.
void LogView::copy() const {
    if (selectionStart() < selectionEnd())
        QGuiApplication::clipboard()->setText(selectedShownText());
}

// The caller owns the result; publishSelection hands it on to the clipboard, which then deletes
// it.
QMimeData* LogView::createSelectionData() const {
    return new SelectionData(*this, selectionStart(), selectionEnd());
}

void LogView::publishSelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Platforms without a selection clipboard skip this. An empty selection leaves the previous
    // offer standing, so a plain click does not withdraw it.
    if (clipboard->supportsSelection() && selectionStart() < selectionEnd())
        clipboard->setMimeData(createSelectionData(), QClipboard::Selection);
}

void LogView::setPortName(std::function<QString()> name) {
    m_portName = std::move(name);
}

// The name function is called each time, so a changed port name is picked up; without one the name
// reads "quillon-log-...". All three parts go into one arg() call, so a percent sign in the port
// name is not taken for a placeholder.
QString LogView::suggestedFileName(const QDateTime& when) const {
    const QString port = m_portName ? m_portName() : QStringLiteral("log");
    return QStringLiteral("quillon-%1-%2%3.txt")
        .arg(port, when.toString(QStringLiteral("yyyyMMdd-HHmmss")),
             mode() == Mode::Hex ? QStringLiteral("-hex") : QString());
}

QStringList LogView::saveForms() const {
    if (mode() == Mode::Hex)
        return {kDumpForm, kHexForm};
    return {kBytesForm};
}

// Any name it does not know means Bytes. That would be the wrong default for a hex box, so saveAs
// first replaces a name that was not offered with the box's first form.
LogFile::Form LogView::formNamed(const QString& name) {
    if (name == kDumpForm)
        return LogFile::Form::HexDump;
    if (name == kHexForm)
        return LogFile::Form::Hex;
    return LogFile::Form::Bytes;
}

// In the hex mode this writes the text as the box has it, not the dump that Save As lists first.
bool LogView::saveTo(const QString& path) {
    return saveTo(path, mode() == Mode::Hex ? LogFile::Form::Hex : LogFile::Form::Bytes);
}

bool LogView::saveTo(const QString& path, LogFile::Form form) {
    // An empty string from save means success; otherwise it is the reason, which goes into the
    // message.
    const QString failure = LogFile::save(m_log, form, path);
    if (failure.isEmpty())
        return true;
    MessageBox::show(QStringLiteral("The log could not be saved to %1: %2.")
                         .arg(QDir::toNativeSeparators(path), failure));
    return false;
}

void LogView::saveAs() {
    const QStringList forms = saveForms();
    QString chosen = forms.first();
    const QString suggested =
        QDir(saveFolder()).filePath(suggestedFileName(QDateTime::currentDateTime()));
    const QString path =
        FileDialog::saveFileName(this, QStringLiteral("Save As"), suggested, forms, &chosen);
    // An empty path means the dialog was cancelled. The folder is remembered further down only
    // after a successful save, so a failed one does not change where the next dialog opens.
    if (path.isEmpty())
        return;
    // A form the dialog did not offer (an empty answer) is the box's first.
    if (saveTo(path, formNamed(forms.contains(chosen) ? chosen : forms.first())))
        saveFolder() = QFileInfo(path).absolutePath();
}

// The enabled states are worked out now, from the current selection and text, so a menu is meant
// for one showing and not for reuse.
QMenu* LogView::createContextMenu() {
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(QStringLiteral("Copy"), this, &LogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(selectionStart() < selectionEnd());
    QAction* selectAllAction =
        menu->addAction(QStringLiteral("Select All"), this, &LogView::selectAll);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(textSize() > 0);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Save As..."), this, &LogView::saveAs);
    return menu;
}

bool LogView::isAtEnd() const {
    return m_layout.isAtEnd();
}

// Sets the flag outright instead of going through scrolledByUser, as following is what the caller
// asks for.
void LogView::scrollToEnd() {
    m_layout.showEnd();
    syncScrollBars();
    m_followEnd = true;
    viewport()->update();
}

void LogView::scrollToStart() {
    m_layout.showStart();
    syncScrollBars();
    scrolledByUser();
}

// The order matters: the bars copy the layout's new top, and scrolledByUser asks the layout
// whether that top is the end.
void LogView::scrollBy(qsizetype steps) {
    m_layout.scrollBy(steps);
    syncScrollBars();
    scrolledByUser();
}

qsizetype LogView::positionAt(QPoint point) const {
    return m_layout.positionAt(point);
}

qsizetype LogView::firstVisiblePosition() const {
    return m_layout.firstVisiblePosition();
}

std::vector<std::pair<qsizetype, qsizetype>> LogView::visibleRows() const {
    return m_layout.visibleRows();
}

QRectF LogView::characterRect(qsizetype position) const {
    return m_layout.characterRect(position);
}

int LogView::fullColumns() const {
    return m_layout.fullColumns();
}

void LogView::paintEvent(QPaintEvent* event) {
    // Qt clips the painter to the region being updated, so the paint methods can draw each visible
    // row without looking at the event's rectangle.
    QPainter painter(viewport());
    painter.fillRect(event->rect(), m_background);
    painter.setFont(m_layout.paintFont());
    if (mode() == Mode::Hex)
        paintHex(painter);
    else
        paintRaw(painter);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_layout.setViewportSize(viewport()->size());
    relayout();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    m_layout.setFont(font());
    relayout();
    viewport()->update();
}

// Rows may start elsewhere after a change of width or font, so the top is snapped to a row start
// before the ranges are computed. The flag is tested, not isAtEnd(): in a box that became lower
// the old top no longer shows the end, yet the box should still follow it.
void LogView::relayout() {
    m_layout.snapTop();
    updateScrollBars();
    if (m_followEnd)
        scrollToEnd();
}

// Reached when a bar's value changes; the deltas are ignored and the values read instead. Changes
// made by syncScrollBars or updateScrollBars are skipped, because the layout already has the exact
// top and reading it back from a shifted value would round it.
void LogView::scrollContentsBy(int, int) {
    if (m_syncing)
        return;
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    switch (mode()) {
    case Mode::WrappedText:
        // The maximum stands for the exact last top, since shifting loses low bits: a last top of
        // 3,000,000,001 at shift 2 gives 750,000,000, which shifts back to 3,000,000,000, one
        // short of the end. Any other value may fall inside a row, so rowAt finds the row's start.
        m_layout.setTop(
            vertical->value() == vertical->maximum()
                ? m_layout.lastTop()
                : m_layout.rowAt(qsizetype(vertical->value()) << m_verticalShift).rowStart);
        break;
    case Mode::Text:
        // Here the bar counts lines, so its value is turned into the first byte of that line.
        m_layout.setTop(vertical->value() == vertical->maximum()
                            ? m_layout.lastTop()
                            : m_log.lineStart(qsizetype(vertical->value()) << m_verticalShift));
        m_layout.setColumn(qsizetype(horizontal->value()) << m_horizontalShift);
        break;
    case Mode::Hex:
        m_layout.setTop(horizontal->value() == horizontal->maximum()
                            ? m_layout.lastTop()
                            : qsizetype(horizontal->value()) << m_horizontalShift);
        break;
    }
    scrolledByUser();
}

void LogView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const bool sideways = mode() == Mode::Hex || delta.x() != 0;
    // Touchpads send parts of a notch, which add up until they reach 120. Three deltas of 50 give
    // one notch and leave 30; negative deltas work alike, as division and remainder both keep the
    // sign.
    m_wheelRemainder += delta.x() != 0 ? delta.x() : delta.y();
    const int notches = m_wheelRemainder / 120;
    m_wheelRemainder %= 120;
    // A positive delta turns the wheel away from the user, which moves towards the start, hence
    // the minus sign.
    const int steps = -notches * QApplication::wheelScrollLines();
    if (steps != 0) {
        // Sideways movement goes through the bar, whose change of value reaches the layout by
        // scrollContentsBy.
        if (mode() == Mode::Text && sideways)
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + steps);
        else
            scrollBy(steps);
    }
    event->accept();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // The layout works out the target from the moving end of the selection. With Shift the
        // anchor stays, so the selection grows or shrinks, and the new range is offered to other
        // programs.
        moveCursor(m_layout.positionMovedBy(m_cursor, event->key(),
                                            event->modifiers() & Qt::ControlModifier),
                   event->modifiers() & Qt::ShiftModifier);
        if (event->modifiers() & Qt::ShiftModifier)
            publishSelection();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A plain click puts anchor and cursor together, which clears the selection; a click with
    // Shift keeps the anchor and selects up to the point.
    moveCursor(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls, so that a selection can reach beyond the view.
    const bool hex = mode() == Mode::Hex;
    // The hex mode has a single row and scrolls sideways, so its edges are left and right. Each
    // mouse move outside scrolls one step; there is no timer, so a pointer held still does not
    // scroll.
    const bool before = hex ? point.x() < 0 : point.y() < 0;
    const bool after = hex ? point.x() > viewport()->width() : point.y() > viewport()->height();
    if (before || after)
        scrollBy(before ? -1 : 1);
    if (mode() == Mode::Text && (point.x() < 0 || point.x() > viewport()->width()))
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + (point.x() < 0 ? -1 : 1));
    // Taken after the scrolling, so that the point is looked up in the rows now on screen. The
    // anchor stays where the press put it.
    m_cursor = positionAt(point);
    viewport()->update();
}

// Offering at the release means one offer for a drag, not one for each move.
void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        publishSelection();
    event->accept();
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Not reset when the focus leaves, so a menu or dialog that takes the focus does not change
    // the answer of lastFocused(). The repaint is for the cursor, which is drawn only with focus.
    focusedLast() = this;
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QPoint at = event->globalPos();
    // From the keyboard the menu opens at the cursor when it is on screen.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // A cursor after the last character has no character of its own, so the last one stands in
        // for it. An empty rectangle means off screen, and the menu then opens in the top left
        // corner.
        const QRectF cursor = characterRect(std::min(m_cursor, textSize() - 1));
        at = viewport()->mapToGlobal(cursor.isEmpty() ? QPoint(kMargin, kMargin)
                                                      : cursor.bottomLeft().toPoint());
    }
    QMenu* menu = createContextMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
    event->accept();
}

void LogView::onAppended(qsizetype from) {
    // A CR's LF may have arrived, so a row that began after the CR is part of its line.
    if (m_layout.top() >= from)
        m_layout.snapTop();
    // The ranges must grow before scrollToEnd sets the bars, because setValue clamps to the old
    // maximum. m_followEnd holds the state from before the new bytes; isAtEnd() could already be
    // false because of them.
    updateScrollBars();
    if (m_followEnd)
        scrollToEnd();
    viewport()->update();
}

void LogView::onCleared() {
    // The selection offered to other programs went with the text.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The cast gives null for another program's data or none at all, and isFrom leaves an offer by
    // another box alone.
    const auto* offered =
        dynamic_cast<const SelectionData*>(clipboard->mimeData(QClipboard::Selection));
    if (offered && offered->isFrom(this))
        clipboard->clear(QClipboard::Selection);
    m_layout.showStart();
    m_anchor = 0;
    m_cursor = 0;
    // An empty log is at its end, so the box follows again even if the user had scrolled away
    // before.
    m_followEnd = true;
    updateScrollBars();
    viewport()->update();
}

void LogView::updateScrollBars() {
    // Comes first, as the values read below are those of the latest refresh.
    m_layout.refresh();
    const qsizetype lastTop = m_layout.lastTop();
    const int fullRows = m_layout.fullRows();
    const int fullColumns = m_layout.fullColumns();
    // setRange may clamp a bar's value and so call scrollContentsBy, which would overwrite the
    // layout's top halfway through the update.
    QScopedValueRollback guard(m_syncing, true);
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    switch (mode()) {
    case Mode::WrappedText: {
        m_verticalShift = shiftFor(lastTop);
        vertical->setRange(0, int(lastTop >> m_verticalShift));
        // The bar counts bytes, so a page is estimated as full rows times columns: 40 rows of 80
        // give 3200. Short lines hold fewer bytes, which is why page clicks are taken as rows in
        // the constructor's handler.
        const qsizetype page = qsizetype(fullRows) * fullColumns;
        vertical->setPageStep(int(std::max<qsizetype>(1, page >> m_verticalShift)));
        break;
    }
    case Mode::Text: {
        // The bar counts lines and ends at the line of the last top, not at the last line of the
        // log, so that the end fills the box.
        const qsizetype lastLine = m_log.lineOf(lastTop);
        m_verticalShift = shiftFor(lastLine);
        vertical->setRange(0, int(lastLine >> m_verticalShift));
        vertical->setPageStep(std::max(1, fullRows >> m_verticalShift));
        const qsizetype lastColumn = m_layout.lastColumn();
        m_horizontalShift = shiftFor(lastColumn);
        horizontal->setRange(0, int(lastColumn >> m_horizontalShift));
        horizontal->setPageStep(std::max(1, fullColumns >> m_horizontalShift));
        break;
    }
    case Mode::Hex: {
        m_horizontalShift = shiftFor(lastTop);
        horizontal->setRange(0, int(lastTop >> m_horizontalShift));
        // One unit is a byte, drawn as one entry: a viewport 604 wide less two margins of 2 leaves
        // 600, and entries 24 wide make a page of 25 bytes.
        const auto page = qsizetype((viewport()->width() - 2 * kMargin) / m_layout.hexEntryWidth());
        horizontal->setPageStep(int(std::max<qsizetype>(1, page >> m_horizontalShift)));
        break;
    }
    }
    // Values follow last, as they depend on the new shifts and are clamped to the new ranges.
    syncScrollBars();
}

void LogView::syncScrollBars() {
    // The guard restores the earlier value, not false, so when updateScrollBars calls this its own
    // guard stays in force afterwards.
    QScopedValueRollback guard(m_syncing, true);
    switch (mode()) {
    case Mode::WrappedText:
        verticalScrollBar()->setValue(int(m_layout.top() >> m_verticalShift));
        break;
    case Mode::Text:
        verticalScrollBar()->setValue(int(m_log.lineOf(m_layout.top()) >> m_verticalShift));
        horizontalScrollBar()->setValue(int(m_layout.column() >> m_horizontalShift));
        break;
    case Mode::Hex:
        horizontalScrollBar()->setValue(int(m_layout.top() >> m_horizontalShift));
        break;
    }
}

// Call it after the layout has moved. Scrolling away from the end stops the following, and coming
// back to the end by any route starts it again.
void LogView::scrolledByUser() {
    m_followEnd = isAtEnd();
    viewport()->update();
}

// Clicks and movement keys both end here. The clamp admits textSize(), so the cursor can stand
// after the last character.
void LogView::moveCursor(qsizetype position, bool extend) {
    m_cursor = std::clamp<qsizetype>(position, 0, textSize());
    if (!extend)
        m_anchor = m_cursor;
    m_layout.showPosition(m_cursor);
    syncScrollBars();
    scrolledByUser();
}

// Each row is drawn in layers: the text, the selected part again over a highlight, the cell of a
// selected line end, then the cursor. Later layers cover earlier ones, so their order matters.
void LogView::paintRaw(QPainter& painter) {
    const QPalette& colours = palette();
    const qreal cellWidth = m_layout.cellWidth();
    const int lineHeight = m_layout.lineHeight();
    const int ascent = m_layout.ascent();
    const qsizetype top = m_layout.top();
    const qsizetype shift = mode() == Mode::Text ? m_layout.column() : 0;
    // One column more than fits, so that a character cut by the right edge is drawn too.
    const qsizetype shown = m_layout.fullColumns() + 1;
    const qsizetype selectedFrom = selectionStart();
    const qsizetype selectedTo = selectionEnd();
    const int rows = m_layout.rowsOnScreen();
    LogLayout::Row row = m_layout.rowAt(top);
    m_painted = {top + shift, top + shift};
    for (int index = 0; index < rows; ++index) {
        const int y = kMargin + index * lineHeight;
        const qsizetype end = m_layout.rowEnd(row);
        // For a row [100, 200) at column 20 with 60 full columns, from is 120 and to is 181. A row
        // shorter than the scrolled column gives from equal to end and draws no text.
        const qsizetype from = std::min(row.rowStart + shift, end);
        const qsizetype to = std::min(end, from + shown);
        // Measures from the first column shown, so in a row that starts at 100 with column 20,
        // position 150 lies 30 cells from the margin.
        const auto xOf = [&](qsizetype position) {
            return kMargin + qreal(position - row.rowStart - shift) * cellWidth;
        };
        if (index == 0)
            m_painted.first = from;
        m_painted.second = std::max(m_painted.second, to);
        if (from < to) {
            painter.setPen(colours.color(QPalette::Text));
            painter.drawText(QPointF(kMargin, y + ascent),
                             CodePage437::glyphs(m_log.mid(from, to - from)));
        }
        const qsizetype selectedStart = std::max(selectedFrom, from);
        const qsizetype selectedEnd = std::min(selectedTo, to);
        if (selectedStart < selectedEnd) {
            const qreal x = xOf(selectedStart);
            painter.fillRect(QRectF(x, y, (selectedEnd - selectedStart) * cellWidth, lineHeight),
                             colours.color(QPalette::Highlight));
            painter.setPen(colours.color(QPalette::HighlightedText));
            painter.drawText(
                QPointF(x, y + ascent),
                CodePage437::glyphs(m_log.mid(selectedStart, selectedEnd - selectedStart)));
        }
        // A selected line end shows as one highlighted cell after the line's characters.
        const bool lastRow = m_layout.isLastRowOfLine(row);
        // A line at the end of the log has no line end to show, and one scrolled off to the left
        // is skipped. For a line of positions 0 to 4, the selection [3, 6) covers its end at 5 and
        // highlights the sixth cell.
        if (lastRow && row.lineEnd < m_log.size() && selectedFrom <= row.lineEnd &&
            row.lineEnd < selectedTo && row.lineEnd >= row.rowStart + shift) {
            painter.fillRect(QRectF(xOf(row.lineEnd), y, cellWidth, lineHeight),
                             colours.color(QPalette::Highlight));
        }
        // The end of a wrapped row is also the start of the next one, so a cursor at 80 between
        // rows [0, 80) and [80, 160) is drawn in the second only. At the end of a line it stays in
        // that line's last row.
        if (hasFocus() && m_cursor >= row.rowStart + shift &&
            (m_cursor < end || (m_cursor == end && lastRow))) {
            painter.fillRect(QRectF(xOf(m_cursor), y, 1, lineHeight),
                             colours.color(QPalette::Text));
        }
        if (!m_layout.nextRow(row))
            break;
    }
}

void LogView::paintHex(QPainter& painter) {
    const QPalette& colours = palette();
    const int lineHeight = m_layout.lineHeight();
    const qsizetype top = m_layout.top();
    // Only the bytes on screen are turned into hex, so the cost does not grow with the log. Each
    // byte takes three characters, hence first is three times the top.
    const QByteArray hex = ReceiveLog::hexRendering(m_log.mid(top, m_layout.bytesOnScreen()));
    const qsizetype first = 3 * top;
    m_painted = {first, first + hex.size()};
    // Holds the left edge of each character, plus one entry for the right edge of the last.
    // Characters may differ in width, so the edges are running sums: advances of 8, 9 and 4 give
    // 2, 10, 19 and 23.
    std::vector<qreal> xs(hex.size() + 1, kMargin);
    for (qsizetype i = 0; i < hex.size(); ++i)
        xs[i + 1] = xs[i] + m_layout.hexAdvance(hex[i]);

    const int y = kMargin;
    painter.setPen(colours.color(QPalette::Text));
    painter.drawText(QPointF(kMargin, y + m_layout.ascent()), QString::fromLatin1(hex));
    // Turns box positions into offsets in the rendered part: with the top at byte 10, first is 30,
    // and the selection [33, 36) becomes [3, 6), the second byte shown. A selection wholly off
    // screen gives a start not below the end, so the test below also keeps bad offsets away from
    // xs.
    const qsizetype selectedStart = std::max(selectionStart(), first) - first;
    const qsizetype selectedEnd = std::min(selectionEnd(), first + hex.size()) - first;
    if (selectedStart < selectedEnd) {
        painter.fillRect(
            QRectF(xs[selectedStart], y, xs[selectedEnd] - xs[selectedStart], lineHeight),
            colours.color(QPalette::Highlight));
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(QPointF(xs[selectedStart], y + m_layout.ascent()),
                         QString::fromLatin1(hex.mid(selectedStart, selectedEnd - selectedStart)));
    }
    if (hasFocus() && m_cursor >= first && m_cursor <= first + hex.size())
        painter.fillRect(QRectF(xs[m_cursor - first], y, 1, lineHeight),
                         colours.color(QPalette::Text));
}

QString LogView::text(qsizetype from, qsizetype to) const {
    return m_layout.text(from, to);
}
