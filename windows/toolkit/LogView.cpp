#include "windows/toolkit/LogView.h"

#include "windows/toolkit/CodePage437.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

constexpr int kMargin = 2;

// Wider than any line, so that a row of the unwrapped mode is always its whole line.
constexpr qsizetype kUnwrapped = qsizetype(1) << 56;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Neighbouring lines are found by looking this far before asking the log's line index.
constexpr qsizetype kShortScan = 256;

// Scroll bars hold ints: a range beyond them scrolls in units of 2^shift positions.
int shiftFor(qsizetype maximum) {
    int shift = 0;
    while ((maximum >> shift) > INT_MAX / 2)
        ++shift;
    return shift;
}

} // namespace

LogView::LogView(ReceiveLog& log, Mode mode, QWidget* parent)
    : QAbstractScrollArea(parent), m_log(log), m_mode(mode),
      m_background(palette().color(QPalette::Base)) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setVerticalScrollBarPolicy(mode == Mode::Hex ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(mode == Mode::WrappedText ? Qt::ScrollBarAlwaysOff
                                                           : Qt::ScrollBarAlwaysOn);
    // The wrapped mode's scroll bar counts bytes, so its steps are taken as rows here.
    if (mode == Mode::WrappedText) {
        connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                scrollBy(1);
                break;
            case QAbstractSlider::SliderSingleStepSub:
                scrollBy(-1);
                break;
            case QAbstractSlider::SliderPageStepAdd:
                scrollBy(fullRows());
                break;
            case QAbstractSlider::SliderPageStepSub:
                scrollBy(-fullRows());
                break;
            default:
                break;
            }
        });
    }
    connect(&m_log, &ReceiveLog::appended, this, &LogView::onAppended);
    connect(&m_log, &ReceiveLog::cleared, this, &LogView::onCleared);
    measureFont();
    updateScrollBars();
}

void LogView::setBackgroundColour(const QColor& colour) {
    m_background = colour;
    viewport()->update();
}

QString LogView::text() const {
    return QString::fromLatin1(m_mode == Mode::Hex ? m_log.hexText() : m_log.text());
}

qsizetype LogView::textSize() const {
    return m_mode == Mode::Hex ? m_log.hexSize() : m_log.size();
}

QString LogView::selectedText() const {
    const qsizetype from = selectionStart();
    const qsizetype to = selectionEnd();
    if (m_mode != Mode::Hex)
        return QString::fromLatin1(m_log.mid(from, to - from));
    const qsizetype firstByte = from / 3;
    const QByteArray hex = ReceiveLog::hexRendering(m_log.mid(firstByte, (to + 2) / 3 - firstByte));
    return QString::fromLatin1(hex.mid(from - 3 * firstByte, to - from));
}

qsizetype LogView::selectionStart() const {
    return std::min(m_anchor, m_cursor);
}

qsizetype LogView::selectionEnd() const {
    return std::max(m_anchor, m_cursor);
}

void LogView::setSelection(qsizetype anchor, qsizetype cursor) {
    m_anchor = std::clamp<qsizetype>(anchor, 0, textSize());
    m_cursor = std::clamp<qsizetype>(cursor, 0, textSize());
    viewport()->update();
}

void LogView::selectAll() {
    setSelection(0, textSize());
}

void LogView::copy() const {
    if (selectionStart() < selectionEnd())
        QGuiApplication::clipboard()->setText(selectedText());
}

bool LogView::isAtEnd() const {
    if (m_top < m_lastTop)
        return false;
    return m_mode != Mode::Text || endColumn() == m_column;
}

void LogView::scrollToEnd() {
    m_top = m_lastTop;
    if (m_mode == Mode::Text)
        m_column = endColumn();
    syncScrollBars();
    m_followEnd = true;
    viewport()->update();
}

void LogView::scrollToStart() {
    m_top = 0;
    m_column = 0;
    syncScrollBars();
    scrolledByUser();
}

void LogView::scrollBy(qsizetype steps) {
    if (m_mode == Mode::Hex) {
        m_top = std::clamp<qsizetype>(m_top + steps, 0, m_lastTop);
    } else {
        Row row = rowAt(m_top);
        for (; steps > 0 && row.rowStart < m_lastTop && nextRow(row); --steps) {
        }
        for (; steps < 0 && previousRow(row); ++steps) {
        }
        m_top = std::min(row.rowStart, m_lastTop);
    }
    syncScrollBars();
    scrolledByUser();
}

qsizetype LogView::positionAt(QPoint point) const {
    if (m_mode == Mode::Hex) {
        qsizetype position = 3 * m_top;
        qreal x = kMargin;
        for (; position < m_log.hexSize(); ++position) {
            const qreal advance = hexCharacterAdvance(position);
            if (point.x() < x + advance / 2)
                break;
            x += advance;
        }
        return position;
    }
    Row row = rowAt(m_top);
    for (int rows = (point.y() - kMargin) / m_lineHeight; rows > 0 && nextRow(row); --rows) {
    }
    const qsizetype shift = m_mode == Mode::Text ? m_column : 0;
    const qsizetype column =
        std::max<qsizetype>(0, std::lround((point.x() - kMargin) / m_cellWidth) + shift);
    return std::min(row.rowStart + column, rowEnd(row));
}

qsizetype LogView::firstVisiblePosition() const {
    if (m_mode == Mode::Hex)
        return 3 * m_top;
    if (m_mode == Mode::WrappedText)
        return m_top;
    return std::min(m_top + m_column, rowAt(m_top).lineEnd);
}

std::vector<std::pair<qsizetype, qsizetype>> LogView::visibleRows() const {
    std::vector<std::pair<qsizetype, qsizetype>> rows;
    if (m_mode == Mode::Hex) {
        qsizetype count = 0;
        for (qreal x = kMargin; m_top + count < m_log.size() && x < viewport()->width(); ++count)
            x += byteWidth(m_top + count);
        rows.emplace_back(3 * m_top, 3 * (m_top + count));
        return rows;
    }
    Row row = rowAt(m_top);
    for (int index = 0; index < rowsOnScreen(); ++index) {
        rows.emplace_back(row.rowStart, rowEnd(row));
        if (!nextRow(row))
            break;
    }
    return rows;
}

QRectF LogView::characterRect(qsizetype position) const {
    if (m_mode == Mode::Hex) {
        if (position < 3 * m_top || position >= m_log.hexSize())
            return {};
        qreal x = kMargin;
        for (qsizetype before = 3 * m_top; before < position && x < viewport()->width(); ++before)
            x += hexCharacterAdvance(before);
        if (x >= viewport()->width())
            return {};
        return {x, qreal(kMargin), hexCharacterAdvance(position), qreal(m_lineHeight)};
    }
    const qsizetype shift = m_mode == Mode::Text ? m_column : 0;
    Row row = rowAt(m_top);
    for (int index = 0; index < rowsOnScreen(); ++index) {
        if (position >= row.rowStart + shift && position < rowEnd(row))
            return {kMargin + qreal(position - row.rowStart - shift) * m_cellWidth,
                    qreal(kMargin + index * m_lineHeight), m_cellWidth, qreal(m_lineHeight)};
        if (!nextRow(row))
            break;
    }
    return {};
}

void LogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), m_background);
    painter.setFont(m_paintFont);
    if (m_mode == Mode::Hex)
        paintHex(painter);
    else
        paintRaw(painter);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (m_mode != Mode::Hex)
        m_top = rowAt(m_top).rowStart;
    updateScrollBars();
    if (m_followEnd)
        scrollToEnd();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    measureFont();
    if (m_mode != Mode::Hex)
        m_top = rowAt(m_top).rowStart;
    updateScrollBars();
    if (m_followEnd)
        scrollToEnd();
    viewport()->update();
}

void LogView::scrollContentsBy(int, int) {
    if (m_syncing)
        return;
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    switch (m_mode) {
    case Mode::WrappedText:
        m_top = vertical->value() == vertical->maximum()
                    ? m_lastTop
                    : rowAt(qsizetype(vertical->value()) << m_verticalShift).rowStart;
        break;
    case Mode::Text:
        m_top = vertical->value() == vertical->maximum()
                    ? m_lastTop
                    : m_log.lineStart(qsizetype(vertical->value()) << m_verticalShift);
        m_column = qsizetype(horizontal->value()) << m_horizontalShift;
        break;
    case Mode::Hex:
        m_top = horizontal->value() == horizontal->maximum()
                    ? m_lastTop
                    : qsizetype(horizontal->value()) << m_horizontalShift;
        break;
    }
    scrolledByUser();
}

void LogView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const bool sideways = m_mode == Mode::Hex || delta.x() != 0;
    m_wheelRemainder += delta.x() != 0 ? delta.x() : delta.y();
    const int notches = m_wheelRemainder / 120;
    m_wheelRemainder %= 120;
    const int steps = -notches * QApplication::wheelScrollLines();
    if (steps != 0) {
        if (m_mode == Mode::Text && sideways)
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
        moveCursor(cursorMovedBy(event->key(), event->modifiers() & Qt::ControlModifier),
                   event->modifiers() & Qt::ShiftModifier);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    moveCursor(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls, so that a selection can reach beyond the view.
    const bool before = m_mode == Mode::Hex ? point.x() < 0 : point.y() < 0;
    const bool after =
        m_mode == Mode::Hex ? point.x() > viewport()->width() : point.y() > viewport()->height();
    if (before || after)
        scrollBy(before ? -1 : 1);
    if (m_mode == Mode::Text && (point.x() < 0 || point.x() > viewport()->width()))
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + (point.x() < 0 ? -1 : 1));
    m_cursor = positionAt(point);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::onAppended(qsizetype from) {
    // A CR's LF may have arrived, so a row that began after the CR is part of its line.
    if (m_mode != Mode::Hex && m_top >= from)
        m_top = rowAt(m_top).rowStart;
    updateScrollBars();
    if (m_followEnd)
        scrollToEnd();
    viewport()->update();
}

void LogView::onCleared() {
    m_top = 0;
    m_column = 0;
    m_anchor = 0;
    m_cursor = 0;
    m_followEnd = true;
    updateScrollBars();
    viewport()->update();
}

void LogView::measureFont() {
    m_paintFont = font();
    // Without kerning every character keeps its own advance, so positions add up.
    m_paintFont.setKerning(false);
    const QFontMetricsF metrics(m_paintFont);
    m_cellWidth = std::max<qreal>(1, metrics.horizontalAdvance(QChar(u'M')));
    m_lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    m_ascent = int(std::lround(metrics.ascent()));
    for (int digit = 0; digit < 16; ++digit)
        m_hexAdvances[digit] = metrics.horizontalAdvance(QLatin1Char(kHexDigits[digit]));
    m_hexAdvances[16] = metrics.horizontalAdvance(QLatin1Char(','));
}

qsizetype LogView::columns() const {
    if (m_mode != Mode::WrappedText)
        return kUnwrapped;
    return fullColumns();
}

int LogView::fullRows() const {
    return std::max(1, (viewport()->height() - 2 * kMargin) / m_lineHeight);
}

int LogView::rowsOnScreen() const {
    return (viewport()->height() - kMargin) / m_lineHeight + 1;
}

int LogView::fullColumns() const {
    return std::max(1, int((viewport()->width() - 2 * kMargin) / m_cellWidth));
}

qsizetype LogView::rowEnd(const Row& row) const {
    return std::min(row.rowStart + columns(), row.lineEnd);
}

bool LogView::isLastRowOfLine(const Row& row) const {
    return row.rowStart + columns() >= row.lineEnd;
}

LogView::Row LogView::rowAt(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, m_log.size());
    Row row;
    row.line = m_log.lineOf(position);
    row.lineStart = m_log.lineStart(row.line);
    row.lineEnd = m_log.lineEnd(row.line);
    const qsizetype perRow = columns();
    const qsizetype length = row.lineEnd - row.lineStart;
    const qsizetype lastIndex = length == 0 ? 0 : (length - 1) / perRow;
    const qsizetype index =
        std::min((std::min(position, row.lineEnd) - row.lineStart) / perRow, lastIndex);
    row.rowStart = row.lineStart + index * perRow;
    return row;
}

bool LogView::nextRow(Row& row) const {
    if (!isLastRowOfLine(row)) {
        row.rowStart += columns();
        return true;
    }
    if (row.line + 1 >= m_log.lineCount())
        return false;
    const bool crLf = m_log.at(row.lineEnd) == '\r' && row.lineEnd + 1 < m_log.size() &&
                      m_log.at(row.lineEnd + 1) == '\n';
    ++row.line;
    row.lineStart = row.lineEnd + (crLf ? 2 : 1);
    row.lineEnd = lineEndFrom(row.line, row.lineStart);
    row.rowStart = row.lineStart;
    return true;
}

bool LogView::previousRow(Row& row) const {
    if (row.rowStart > row.lineStart) {
        row.rowStart -= columns();
        return true;
    }
    if (row.line == 0)
        return false;
    const qsizetype start = row.lineStart;
    const bool crLf = m_log.at(start - 1) == '\n' && start >= 2 && m_log.at(start - 2) == '\r';
    --row.line;
    row.lineEnd = start - (crLf ? 2 : 1);
    row.lineStart = lineStartBefore(row.line, row.lineEnd);
    const qsizetype length = row.lineEnd - row.lineStart;
    row.rowStart = row.lineStart + (length == 0 ? 0 : (length - 1) / columns() * columns());
    return true;
}

qsizetype LogView::lineEndFrom(qsizetype line, qsizetype start) const {
    const qsizetype limit = std::min(m_log.size(), start + kShortScan);
    for (qsizetype p = start; p < limit; ++p) {
        const char c = m_log.at(p);
        if (c == '\r' || c == '\n')
            return p;
    }
    return limit == m_log.size() ? limit : m_log.lineEnd(line);
}

qsizetype LogView::lineStartBefore(qsizetype line, qsizetype end) const {
    const qsizetype limit = std::max<qsizetype>(0, end - kShortScan);
    for (qsizetype p = end; p > limit; --p) {
        const char c = m_log.at(p - 1);
        if (c == '\r' || c == '\n')
            return p;
    }
    return limit == 0 ? 0 : m_log.lineStart(line);
}

LogView::Row LogView::walkBack(Row row, int rows) const {
    for (; rows > 0 && previousRow(row); --rows) {
    }
    return row;
}

qsizetype LogView::lastTop() const {
    if (m_mode != Mode::Hex)
        return walkBack(rowAt(m_log.size()), fullRows() - 1).rowStart;
    const qreal width = viewport()->width() - 2 * kMargin;
    qsizetype first = m_log.size();
    for (qreal used = 0; first > 0; --first) {
        used += byteWidth(first - 1);
        if (used > width)
            break;
    }
    // A box narrower than one entry still shows the last one.
    return first == m_log.size() ? std::max<qsizetype>(0, first - 1) : first;
}

qsizetype LogView::endColumn() const {
    const qsizetype length = m_log.size() - m_log.lineStart(m_log.lineCount() - 1);
    const qsizetype shown = fullColumns();
    if (length >= m_column && length < m_column + shown)
        return m_column;
    return std::max<qsizetype>(0, length - shown + 1);
}

qreal LogView::hexAdvance(char hexCharacter) const {
    if (hexCharacter == ',')
        return m_hexAdvances[16];
    return m_hexAdvances[hexCharacter <= '9' ? hexCharacter - '0' : hexCharacter - 'A' + 10];
}

qreal LogView::hexCharacterAdvance(qsizetype position) const {
    const auto byte = static_cast<unsigned char>(m_log.at(position / 3));
    switch (position % 3) {
    case 0:
        return m_hexAdvances[byte >> 4];
    case 1:
        return m_hexAdvances[byte & 0xF];
    default:
        return m_hexAdvances[16];
    }
}

qreal LogView::byteWidth(qsizetype index) const {
    const auto byte = static_cast<unsigned char>(m_log.at(index));
    return m_hexAdvances[byte >> 4] + m_hexAdvances[byte & 0xF] + m_hexAdvances[16];
}

void LogView::updateScrollBars() {
    m_lastTop = lastTop();
    m_top = std::min(m_top, m_lastTop);
    QScopedValueRollback guard(m_syncing, true);
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    switch (m_mode) {
    case Mode::WrappedText: {
        m_verticalShift = shiftFor(m_lastTop);
        vertical->setRange(0, int(m_lastTop >> m_verticalShift));
        const qsizetype page = qsizetype(fullRows()) * columns();
        vertical->setPageStep(int(std::max<qsizetype>(1, page >> m_verticalShift)));
        break;
    }
    case Mode::Text: {
        const qsizetype lastLine = m_log.lineOf(m_lastTop);
        m_verticalShift = shiftFor(lastLine);
        vertical->setRange(0, int(lastLine >> m_verticalShift));
        vertical->setPageStep(std::max(1, fullRows() >> m_verticalShift));
        const qsizetype lastColumn =
            std::max<qsizetype>(0, m_log.longestLine() + 1 - fullColumns());
        m_column = std::min(m_column, lastColumn);
        m_horizontalShift = shiftFor(lastColumn);
        horizontal->setRange(0, int(lastColumn >> m_horizontalShift));
        horizontal->setPageStep(std::max(1, fullColumns() >> m_horizontalShift));
        break;
    }
    case Mode::Hex: {
        m_horizontalShift = shiftFor(m_lastTop);
        horizontal->setRange(0, int(m_lastTop >> m_horizontalShift));
        const qreal entry = 2 * m_hexAdvances[0] + m_hexAdvances[16];
        const auto page = qsizetype((viewport()->width() - 2 * kMargin) / entry);
        horizontal->setPageStep(int(std::max<qsizetype>(1, page >> m_horizontalShift)));
        break;
    }
    }
    syncScrollBars();
}

void LogView::syncScrollBars() {
    QScopedValueRollback guard(m_syncing, true);
    switch (m_mode) {
    case Mode::WrappedText:
        verticalScrollBar()->setValue(int(m_top >> m_verticalShift));
        break;
    case Mode::Text:
        verticalScrollBar()->setValue(int(m_log.lineOf(m_top) >> m_verticalShift));
        horizontalScrollBar()->setValue(int(m_column >> m_horizontalShift));
        break;
    case Mode::Hex:
        horizontalScrollBar()->setValue(int(m_top >> m_horizontalShift));
        break;
    }
}

void LogView::scrolledByUser() {
    m_followEnd = isAtEnd();
    viewport()->update();
}

void LogView::moveCursor(qsizetype position, bool extend) {
    m_cursor = std::clamp<qsizetype>(position, 0, textSize());
    if (!extend)
        m_anchor = m_cursor;
    ensureCursorVisible();
    scrolledByUser();
}

void LogView::ensureCursorVisible() {
    if (m_mode == Mode::Hex) {
        const qreal width = viewport()->width() - 2 * kMargin;
        const qsizetype byte = m_cursor / 3;
        qreal before = 0;
        for (qsizetype part = 3 * byte; part < m_cursor; ++part)
            before += hexCharacterAdvance(part);
        if (byte < m_top) {
            m_top = byte;
        } else {
            qreal used = before;
            qsizetype first = byte;
            for (; first > m_top && used + byteWidth(first - 1) <= width; --first)
                used += byteWidth(first - 1);
            if (first > m_top) {
                for (; first > 0 && used + byteWidth(first - 1) <= width; --first)
                    used += byteWidth(first - 1);
                m_top = std::min(first, m_lastTop);
            }
        }
        syncScrollBars();
        return;
    }
    const Row cursor = rowAt(m_cursor);
    if (cursor.rowStart < m_top) {
        m_top = cursor.rowStart;
    } else {
        Row row = rowAt(m_top);
        for (int rows = fullRows() - 1; rows > 0 && row.rowStart < cursor.rowStart; --rows) {
            if (!nextRow(row))
                break;
        }
        if (row.rowStart < cursor.rowStart)
            m_top = std::min(walkBack(cursor, fullRows() - 1).rowStart, m_lastTop);
    }
    if (m_mode == Mode::Text) {
        const qsizetype column = m_cursor - cursor.lineStart;
        if (column < m_column)
            m_column = column;
        else if (column >= m_column + fullColumns())
            m_column = column - fullColumns() + 1;
    }
    syncScrollBars();
}

qsizetype LogView::cursorMovedBy(int key, bool control) const {
    if (key == Qt::Key_Left)
        return m_cursor - 1;
    if (key == Qt::Key_Right)
        return m_cursor + 1;
    if (key == Qt::Key_Home && (control || m_mode == Mode::Hex))
        return 0;
    if (key == Qt::Key_End && (control || m_mode == Mode::Hex))
        return textSize();
    if (m_mode == Mode::Hex) {
        const qreal entry = 2 * m_hexAdvances[0] + m_hexAdvances[16];
        const auto page = 3 * std::max<qsizetype>(1, qsizetype(viewport()->width() / entry));
        if (key == Qt::Key_PageUp)
            return m_cursor - page;
        if (key == Qt::Key_PageDown)
            return m_cursor + page;
        return m_cursor;
    }
    Row row = rowAt(m_cursor);
    const qsizetype column = m_cursor - row.rowStart;
    if (key == Qt::Key_Home)
        return row.rowStart;
    if (key == Qt::Key_End)
        return rowEnd(row);
    const bool down = key == Qt::Key_Down || key == Qt::Key_PageDown;
    for (int rows = key == Qt::Key_Up || key == Qt::Key_Down ? 1 : fullRows(); rows > 0; --rows) {
        if (!(down ? nextRow(row) : previousRow(row)))
            return down ? textSize() : 0;
    }
    return std::min(row.rowStart + column, rowEnd(row));
}

void LogView::paintRaw(QPainter& painter) {
    const QPalette& colours = palette();
    const qsizetype shift = m_mode == Mode::Text ? m_column : 0;
    const qsizetype shown = fullColumns() + 1;
    const qsizetype selectedFrom = selectionStart();
    const qsizetype selectedTo = selectionEnd();
    const int rows = rowsOnScreen();
    Row row = rowAt(m_top);
    m_painted = {m_top + shift, m_top + shift};
    for (int index = 0; index < rows; ++index) {
        const int y = kMargin + index * m_lineHeight;
        const qsizetype end = rowEnd(row);
        const qsizetype from = std::min(row.rowStart + shift, end);
        const qsizetype to = std::min(end, from + shown);
        const auto xOf = [&](qsizetype position) {
            return kMargin + qreal(position - row.rowStart - shift) * m_cellWidth;
        };
        if (index == 0)
            m_painted.first = from;
        m_painted.second = std::max(m_painted.second, to);
        if (from < to) {
            painter.setPen(colours.color(QPalette::Text));
            painter.drawText(QPointF(kMargin, y + m_ascent),
                             CodePage437::glyphs(m_log.mid(from, to - from)));
        }
        const qsizetype selectedStart = std::max(selectedFrom, from);
        const qsizetype selectedEnd = std::min(selectedTo, to);
        if (selectedStart < selectedEnd) {
            const qreal x = xOf(selectedStart);
            painter.fillRect(
                QRectF(x, y, (selectedEnd - selectedStart) * m_cellWidth, m_lineHeight),
                colours.color(QPalette::Highlight));
            painter.setPen(colours.color(QPalette::HighlightedText));
            painter.drawText(
                QPointF(x, y + m_ascent),
                CodePage437::glyphs(m_log.mid(selectedStart, selectedEnd - selectedStart)));
        }
        // A selected line end shows as one highlighted cell after the line's characters.
        const bool lastRow = isLastRowOfLine(row);
        if (lastRow && row.lineEnd < m_log.size() && selectedFrom <= row.lineEnd &&
            row.lineEnd < selectedTo && row.lineEnd >= row.rowStart + shift) {
            painter.fillRect(QRectF(xOf(row.lineEnd), y, m_cellWidth, m_lineHeight),
                             colours.color(QPalette::Highlight));
        }
        if (hasFocus() && m_cursor >= row.rowStart + shift &&
            (m_cursor < end || (m_cursor == end && lastRow))) {
            painter.fillRect(QRectF(xOf(m_cursor), y, 1, m_lineHeight),
                             colours.color(QPalette::Text));
        }
        if (!nextRow(row))
            break;
    }
}

void LogView::paintHex(QPainter& painter) {
    const QPalette& colours = palette();
    const qreal width = viewport()->width();
    qsizetype count = 0;
    for (qreal x = kMargin; m_top + count < m_log.size() && x < width; ++count)
        x += byteWidth(m_top + count);
    const QByteArray hex = ReceiveLog::hexRendering(m_log.mid(m_top, count));
    const qsizetype first = 3 * m_top;
    m_painted = {first, first + hex.size()};
    std::vector<qreal> xs(hex.size() + 1, kMargin);
    for (qsizetype i = 0; i < hex.size(); ++i)
        xs[i + 1] = xs[i] + hexAdvance(hex[i]);

    const int y = kMargin;
    painter.setPen(colours.color(QPalette::Text));
    painter.drawText(QPointF(kMargin, y + m_ascent), QString::fromLatin1(hex));
    const qsizetype selectedStart = std::max(selectionStart(), first) - first;
    const qsizetype selectedEnd = std::min(selectionEnd(), first + hex.size()) - first;
    if (selectedStart < selectedEnd) {
        painter.fillRect(
            QRectF(xs[selectedStart], y, xs[selectedEnd] - xs[selectedStart], m_lineHeight),
            colours.color(QPalette::Highlight));
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(QPointF(xs[selectedStart], y + m_ascent),
                         QString::fromLatin1(hex.mid(selectedStart, selectedEnd - selectedStart)));
    }
    if (hasFocus() && m_cursor >= first && m_cursor <= first + hex.size())
        painter.fillRect(QRectF(xs[m_cursor - first], y, 1, m_lineHeight),
                         colours.color(QPalette::Text));
}

QString LogView::text(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, textSize());
    to = std::clamp<qsizetype>(to, from, textSize());
    if (m_mode != Mode::Hex)
        return QString::fromLatin1(m_log.mid(from, to - from));
    const qsizetype firstByte = from / 3;
    const QByteArray hex = ReceiveLog::hexRendering(m_log.mid(firstByte, (to + 2) / 3 - firstByte));
    return QString::fromLatin1(hex.mid(from - 3 * firstByte, to - from));
}
