/*
 * Works out which part of a receive log a box shows and where its characters stand, without laying
 * out the whole log. Positions count characters of the text: one per byte in the text modes, three
 * per byte in hex. m_top is a byte index in hex and a row's start otherwise, and m_column is the
 * sideways scroll of the unwrapped mode. Rows are found by stepping from a known one with
 * nextRow() and previousRow(). Scrolling is held within m_lastTop, which refresh() computes from
 * the log, the font and the viewport, so it has to run after one of these changes.
 */
#include "windows/toolkit/LogLayout.h"

#include "serial/CodePage437.h"

#include <QFontMetricsF>
#include <QKeySequence>

#include <algorithm>
#include <cmath>

namespace {

// Wider than any line, so that a row of the unwrapped mode is always its whole line.
constexpr qsizetype kUnwrapped = qsizetype(1) << 56;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Neighbouring lines are found by looking this far before asking the log's line index.
constexpr qsizetype kShortScan = 256;

} // namespace

LogLayout::LogLayout(const ReceiveLog& log, Mode mode) : m_log(log), m_mode(mode) {}

// Measures the font once, so that later sums need only table lookups. Slots 0 to 15 of
// m_hexAdvances hold the hex digits and slot 16 the comma. The lower limit of 1 on cell width and
// line height keeps the divisions by them valid.
void LogLayout::setFont(const QFont& font) {
    m_paintFont = font;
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

qsizetype LogLayout::textSize() const {
    return m_mode == Mode::Hex ? m_log.hexSize() : m_log.size();
}

QString LogLayout::text(qsizetype from, qsizetype to) const {
    // Ends outside the text are pulled in, and a reversed range gives an empty string.
    from = std::clamp<qsizetype>(from, 0, textSize());
    to = std::clamp<qsizetype>(to, from, textSize());
    // The buffer starts uninitialised, so the branches below must together write exactly to - from
    // characters.
    QString result(to - from, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(result.data());
    if (m_mode != Mode::Hex) {
        for (qsizetype done = from; done < to;) {
            const QByteArrayView piece = m_log.segment(done);
            const qsizetype taken = std::min(piece.size(), to - done);
            for (qsizetype i = 0; i < taken; ++i)
                *out++ = static_cast<unsigned char>(piece[i]);
            done += taken;
        }
        return result;
    }
    // A cut entry at either end is written character by character, whole entries at once.
    const auto entryOf = [this](qsizetype byte) {
        const auto value = static_cast<unsigned char>(m_log.at(byte));
        return std::array<char16_t, 3>{char16_t(kHexDigits[value >> 4]),
                                       char16_t(kHexDigits[value & 0xF]), u','};
    };
    // For positions 4 to 11, this loop writes the low digit and comma of byte 1, the next one all
    // of byte 2, and the last one the two digits of byte 3.
    qsizetype position = from;
    for (; position < to && position % 3 != 0; ++position)
        *out++ = entryOf(position / 3)[position % 3];
    for (qsizetype byte = position / 3; byte < to / 3;) {
        const QByteArrayView piece = m_log.segment(byte);
        const qsizetype count = std::min(piece.size(), to / 3 - byte);
        for (qsizetype i = 0; i < count; ++i) {
            const auto value = static_cast<unsigned char>(piece[i]);
            out[0] = char16_t(kHexDigits[value >> 4]);
            out[1] = char16_t(kHexDigits[value & 0xF]);
            out[2] = u',';
            out += 3;
        }
        byte += count;
        // Set inside the loop, so that position stays where it was when the range holds no whole
        // entry.
        position = 3 * byte;
    }
    for (; position < to; ++position)
        *out++ = entryOf(position / 3)[position % 3];
    return result;
}

// Like text(), but with the glyphs the box draws. CR and LF stay as they are, so the line breaks
// survive, and one character per byte keeps the positions the same as in text().
QString LogLayout::shownText(qsizetype from, qsizetype to) const {
    if (m_mode == Mode::Hex)
        return text(from, to);
    from = std::clamp<qsizetype>(from, 0, textSize());
    to = std::clamp<qsizetype>(to, from, textSize());
    QString result(to - from, Qt::Uninitialized);
    QChar* out = result.data();
    for (qsizetype done = from; done < to;) {
        const QByteArrayView piece = m_log.segment(done);
        const qsizetype taken = std::min(piece.size(), to - done);
        for (qsizetype i = 0; i < taken; ++i) {
            const char byte = piece[i];
            *out++ = byte == '\r' || byte == '\n'
                         ? QChar(QLatin1Char(byte))
                         : CodePage437::glyph(static_cast<unsigned char>(byte));
        }
        done += taken;
    }
    return result;
}

// Limits the value but does not align it to a row; snapTop() does that.
void LogLayout::setTop(qsizetype top) {
    m_top = std::clamp<qsizetype>(top, 0, m_lastTop);
}

void LogLayout::refresh() {
    // Comes first, because m_top is then limited by the new value.
    m_lastTop = computeLastTop();
    m_top = std::min(m_top, m_lastTop);
    m_column = std::min(m_column, lastColumn());
}

// A changed width moves the row boundaries of wrapped text, so m_top may be left in the middle of
// a row. With 80 columns, a top 200 characters into a line goes back to 160. In hex a row may
// begin at whichever byte is on top.
void LogLayout::snapTop() {
    if (m_mode != Mode::Hex)
        m_top = rowAt(m_top).rowStart;
}

bool LogLayout::isAtEnd() const {
    if (m_top < m_lastTop)
        return false;
    // The unwrapped mode must also be scrolled sideways to where showEnd() would put it.
    return m_mode != Mode::Text || endColumn() == m_column;
}

void LogLayout::showEnd() {
    m_top = m_lastTop;
    if (m_mode == Mode::Text)
        m_column = endColumn();
}

void LogLayout::showStart() {
    m_top = 0;
    m_column = 0;
}

// A step is one byte in hex and one row in the text modes. The row loops stop early at either end,
// so a huge step count costs no more than the rows there are.
void LogLayout::scrollBy(qsizetype steps) {
    if (m_mode == Mode::Hex) {
        m_top = std::clamp<qsizetype>(m_top + steps, 0, m_lastTop);
        return;
    }
    Row row = rowAt(m_top);
    for (; steps > 0 && row.rowStart < m_lastTop && nextRow(row); --steps) {
    }
    for (; steps < 0 && previousRow(row); ++steps) {
    }
    m_top = std::min(row.rowStart, m_lastTop);
}

// Scrolls no further than needed to bring the position into view, and not at all if it is already
// there.
void LogLayout::showPosition(qsizetype position) {
    if (m_mode == Mode::Hex) {
        const qreal width = m_viewport.width() - 2 * margin;
        const qsizetype byte = position / 3;
        // Width of the part of the position's own entry that lies to its left, which must fit as
        // well.
        qreal before = 0;
        for (qsizetype part = 3 * byte; part < position; ++part)
            before += hexCharacterAdvance(part);
        if (byte < m_top) {
            m_top = byte;
            return;
        }
        qreal used = before;
        qsizetype first = byte;
        // Goes back from the position, adding whole entries while they fit. Reaching m_top means
        // that the position is already in view. With entries 20 wide and a width of 100, position
        // 30 (byte 10) gets back to byte 5, which becomes the new top if the old one was before
        // it.
        for (; first > m_top && used + byteWidth(first - 1) <= width; --first)
            used += byteWidth(first - 1);
        if (first > m_top) {
            for (; first > 0 && used + byteWidth(first - 1) <= width; --first)
                used += byteWidth(first - 1);
            m_top = std::min(first, m_lastTop);
        }
        return;
    }
    const Row cursor = rowAt(position);
    if (cursor.rowStart < m_top) {
        m_top = cursor.rowStart;
    } else {
        Row row = rowAt(m_top);
        // Looks for the position's row among the full rows on screen. If it is further down, it
        // becomes the last full one: with 10 full rows from row 0, row 14 puts row 5 on top.
        for (int rows = fullRows() - 1; rows > 0 && row.rowStart < cursor.rowStart; --rows) {
            if (!nextRow(row))
                break;
        }
        if (row.rowStart < cursor.rowStart)
            m_top = std::min(walkBack(cursor, fullRows() - 1).rowStart, m_lastTop);
    }
    // Sideways, the column comes just inside the nearer edge: column 100 with 80 columns shown and
    // no scroll gives m_column 21, so that 21 to 100 are visible.
    if (m_mode == Mode::Text) {
        const qsizetype column = position - cursor.lineStart;
        if (column < m_column)
            m_column = column;
        else if (column >= m_column + fullColumns())
            m_column = column - fullColumns() + 1;
    }
}

// At least one, even in a box too low for a row, so that callers can subtract one and still have a
// valid count.
int LogLayout::fullRows() const {
    return std::max(1, (m_viewport.height() - 2 * margin) / m_lineHeight);
}

// Also counts a row cut off at the bottom: a height of 100 with a margin of 4 and lines of 15 has
// 6 full rows but 7 on screen.
int LogLayout::rowsOnScreen() const {
    return (m_viewport.height() - margin) / m_lineHeight + 1;
}

int LogLayout::fullColumns() const {
    return std::max(1, int((m_viewport.width() - 2 * margin) / m_cellWidth));
}

// The extra one leaves room for the position behind the last character: a longest line of 100 with
// 80 columns can scroll to 21.
qsizetype LogLayout::lastColumn() const {
    if (m_mode != Mode::Text)
        return 0;
    return std::max<qsizetype>(0, m_log.longestLine() + 1 - fullColumns());
}

// An estimate based on the digit 0, good enough for a page step; byteWidth() gives the true width
// of an entry in a proportional font.
qreal LogLayout::hexEntryWidth() const {
    return 2 * m_hexAdvances[0] + m_hexAdvances[16];
}

// Includes an entry that is only partly visible at the right edge.
qsizetype LogLayout::bytesOnScreen() const {
    qsizetype count = 0;
    for (qreal x = margin; m_top + count < m_log.size() && x < m_viewport.width(); ++count)
        x += byteWidth(m_top + count);
    return count;
}

qsizetype LogLayout::columns() const {
    if (m_mode != Mode::WrappedText)
        return kUnwrapped;
    return fullColumns();
}

// The line break itself lies at lineEnd and is not part of the row.
qsizetype LogLayout::rowEnd(const Row& row) const {
    return std::min(row.rowStart + columns(), row.lineEnd);
}

// Equality counts, so a line of exactly 80 characters in 80 columns is one row with no empty row
// after it.
bool LogLayout::isLastRowOfLine(const Row& row) const {
    return row.rowStart + columns() >= row.lineEnd;
}

// Finds the row that holds a position; one on or inside a line break belongs to the last row of
// its line.
LogLayout::Row LogLayout::rowAt(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, m_log.size());
    Row row;
    row.line = m_log.lineOf(position);
    row.lineStart = m_log.lineStart(row.line);
    row.lineEnd = m_log.lineEnd(row.line);
    const qsizetype perRow = columns();
    const qsizetype length = row.lineEnd - row.lineStart;
    // Keeps the end of a line that fills its rows in the last of them: for 160 characters in 80
    // columns, position 160 would divide to row 2, but the limit 159 / 80 gives row 1.
    const qsizetype lastIndex = length == 0 ? 0 : (length - 1) / perRow;
    const qsizetype index =
        std::min((std::min(position, row.lineEnd) - row.lineStart) / perRow, lastIndex);
    row.rowStart = row.lineStart + index * perRow;
    return row;
}

// Moves to the row below, or returns false and leaves the row untouched at the end of the log.
bool LogLayout::nextRow(Row& row) const {
    if (!isLastRowOfLine(row)) {
        row.rowStart += columns();
        return true;
    }
    if (row.line + 1 >= m_log.lineCount())
        return false;
    // CR directly followed by LF is one break, so two bytes are skipped. A byte at lineEnd is sure
    // to exist, because another line follows.
    const bool crLf = m_log.at(row.lineEnd) == '\r' && row.lineEnd + 1 < m_log.size() &&
                      m_log.at(row.lineEnd + 1) == '\n';
    ++row.line;
    row.lineStart = row.lineEnd + (crLf ? 2 : 1);
    row.lineEnd = lineEndFrom(row.line, row.lineStart);
    row.rowStart = row.lineStart;
    return true;
}

// Moves to the row above, which may be the last row of the line before; returns false at the very
// first row.
bool LogLayout::previousRow(Row& row) const {
    if (row.rowStart > row.lineStart) {
        row.rowStart -= columns();
        return true;
    }
    if (row.line == 0)
        return false;
    const qsizetype start = row.lineStart;
    // The start of a later line is at least 1, so one byte back is valid; two bytes back needs the
    // check.
    const bool crLf = m_log.at(start - 1) == '\n' && start >= 2 && m_log.at(start - 2) == '\r';
    --row.line;
    row.lineEnd = start - (crLf ? 2 : 1);
    row.lineStart = lineStartBefore(row.line, row.lineEnd);
    const qsizetype length = row.lineEnd - row.lineStart;
    // The last row of a 200-character line in 80 columns starts at 199 / 80 * 80 = 160. An empty
    // line has its only row at its start.
    row.rowStart = row.lineStart + (length == 0 ? 0 : (length - 1) / columns() * columns());
    return true;
}

// The line number is used only if the short scan finds no break, but it must belong to the line
// that begins at start.
qsizetype LogLayout::lineEndFrom(qsizetype line, qsizetype start) const {
    const qsizetype limit = std::min(m_log.size(), start + kShortScan);
    for (qsizetype p = start; p < limit; ++p) {
        const char c = m_log.at(p);
        if (c == '\r' || c == '\n')
            return p;
    }
    // A scan that ran to the end of the log without a break has found the last line, which ends
    // there.
    return limit == m_log.size() ? limit : m_log.lineEnd(line);
}

qsizetype LogLayout::lineStartBefore(qsizetype line, qsizetype end) const {
    const qsizetype limit = std::max<qsizetype>(0, end - kShortScan);
    for (qsizetype p = end; p > limit; --p) {
        const char c = m_log.at(p - 1);
        if (c == '\r' || c == '\n')
            return p;
    }
    // Likewise, a scan that got back to 0 has found the first line.
    return limit == 0 ? 0 : m_log.lineStart(line);
}

// Goes up the given number of rows, or fewer if the first row comes sooner.
LogLayout::Row LogLayout::walkBack(Row row, int rows) const {
    for (; rows > 0 && previousRow(row); --rows) {
    }
    return row;
}

// The furthest useful top, at which the end of the log just fills the box. In hex, entries are
// added from the end until one no longer fits: 10 entries 20 wide in a width of 70 give top 7,
// showing 7, 8 and 9.
qsizetype LogLayout::computeLastTop() const {
    if (m_mode != Mode::Hex)
        return walkBack(rowAt(m_log.size()), fullRows() - 1).rowStart;
    const qreal width = m_viewport.width() - 2 * margin;
    qsizetype first = m_log.size();
    for (qreal used = 0; first > 0; --first) {
        used += byteWidth(first - 1);
        if (used > width)
            break;
    }
    // A box narrower than one entry still shows the last one.
    return first == m_log.size() ? std::max<qsizetype>(0, first - 1) : first;
}

// The sideways scroll that shows the end of the last line. The present one is kept if the end is
// already in view, so the text does not jump while a short line grows. Otherwise the end goes into
// the last column: length 100 with 80 shown gives 21.
qsizetype LogLayout::endColumn() const {
    const qsizetype length = m_log.size() - m_log.lineStart(m_log.lineCount() - 1);
    const qsizetype shown = fullColumns();
    if (length >= m_column && length < m_column + shown)
        return m_column;
    return std::max<qsizetype>(0, length - shown + 1);
}

// Gives the gap between characters nearest to the point, so the right half of a character yields
// the position after it. In text, a cell width of 10 and a point 26 from the margin give column 3.
// Points beyond a row's end give its end.
qsizetype LogLayout::positionAt(QPoint point) const {
    if (m_mode == Mode::Hex) {
        qsizetype position = 3 * m_top;
        qreal x = margin;
        for (; position < m_log.hexSize(); ++position) {
            const qreal advance = hexCharacterAdvance(position);
            if (point.x() < x + advance / 2)
                break;
            x += advance;
        }
        return position;
    }
    Row row = rowAt(m_top);
    for (int rows = (point.y() - margin) / m_lineHeight; rows > 0 && nextRow(row); --rows) {
    }
    const qsizetype shift = m_mode == Mode::Text ? m_column : 0;
    const qsizetype column =
        std::max<qsizetype>(0, std::lround((point.x() - margin) / m_cellWidth) + shift);
    return std::min(row.rowStart + column, rowEnd(row));
}

qsizetype LogLayout::firstVisiblePosition() const {
    if (m_mode == Mode::Hex)
        return 3 * m_top;
    if (m_mode == Mode::WrappedText)
        return m_top;
    // A line shorter than the sideways scroll has nothing in view, so its end stands in for it.
    return std::min(m_top + m_column, rowAt(m_top).lineEnd);
}

// Pairs of start and end position, with the end excluded. Unwrapped rows are given as whole lines,
// whatever the sideways scroll.
std::vector<std::pair<qsizetype, qsizetype>> LogLayout::visibleRows() const {
    std::vector<std::pair<qsizetype, qsizetype>> rows;
    if (m_mode == Mode::Hex) {
        rows.emplace_back(3 * m_top, 3 * (m_top + bytesOnScreen()));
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

// Returns an empty rectangle for a position above, below or left of what is shown, and in the text
// modes also for one on a line break, which has no cell.
QRectF LogLayout::characterRect(qsizetype position) const {
    if (m_mode == Mode::Hex) {
        if (position < 3 * m_top || position >= m_log.hexSize())
            return {};
        qreal x = margin;
        for (qsizetype before = 3 * m_top; before < position && x < m_viewport.width(); ++before)
            x += hexCharacterAdvance(before);
        if (x >= m_viewport.width())
            return {};
        return {x, qreal(margin), hexCharacterAdvance(position), qreal(m_lineHeight)};
    }
    const qsizetype shift = m_mode == Mode::Text ? m_column : 0;
    Row row = rowAt(m_top);
    for (int index = 0; index < rowsOnScreen(); ++index) {
        if (position >= row.rowStart + shift && position < rowEnd(row))
            return {margin + qreal(position - row.rowStart - shift) * m_cellWidth,
                    qreal(margin + index * m_lineHeight), m_cellWidth, qreal(m_lineHeight)};
        if (!nextRow(row))
            break;
    }
    return {};
}

// Left, Right and the page keys in hex do not limit their result: Left at 0 gives -1, and Right at
// the end gives one more than textSize().
qsizetype LogLayout::positionMovedBy(qsizetype position, int key, bool control) const {
    if (key == Qt::Key_Left)
        return position - 1;
    if (key == Qt::Key_Right)
        return position + 1;
    if (key == Qt::Key_Home && (control || m_mode == Mode::Hex))
        return 0;
    if (key == Qt::Key_End && (control || m_mode == Mode::Hex))
        return textSize();
    // The page is a multiple of 3, so the cursor stays on the same character of an entry: a width
    // of 600 with entries of 24 moves by 25 entries, or 75 positions.
    if (m_mode == Mode::Hex) {
        const auto page =
            3 * std::max<qsizetype>(1, qsizetype(m_viewport.width() / hexEntryWidth()));
        if (key == Qt::Key_PageUp)
            return position - page;
        if (key == Qt::Key_PageDown)
            return position + page;
        return position;
    }
    Row row = rowAt(position);
    const qsizetype column = position - row.rowStart;
    if (key == Qt::Key_Home)
        return row.rowStart;
    if (key == Qt::Key_End)
        return rowEnd(row);
    const bool down = key == Qt::Key_Down || key == Qt::Key_PageDown;
    for (int rows = key == Qt::Key_Up || key == Qt::Key_Down ? 1 : fullRows(); rows > 0; --rows) {
        // With no row left in that direction, the move goes to the very start or end of the text.
        if (!(down ? nextRow(row) : previousRow(row)))
            return down ? textSize() : 0;
    }
    // A shorter row pulls the cursor to its end: from column 50 into a row of 20 it lands on 20,
    // and the next move starts from there.
    return std::min(row.rowStart + column, rowEnd(row));
}

// Takes only 0 to 9, A to F in upper case, and the comma, since other characters would index
// outside the table. C gives slot 12.
qreal LogLayout::hexAdvance(char hexCharacter) const {
    if (hexCharacter == ',')
        return m_hexAdvances[16];
    return m_hexAdvances[hexCharacter <= '9' ? hexCharacter - '0' : hexCharacter - 'A' + 10];
}

// Position 7 is in byte 2 with remainder 1, so it is that byte's low digit.
qreal LogLayout::hexCharacterAdvance(qsizetype position) const {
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

qreal LogLayout::byteWidth(qsizetype index) const {
    const auto byte = static_cast<unsigned char>(m_log.at(index));
    return m_hexAdvances[byte >> 4] + m_hexAdvances[byte & 0xF] + m_hexAdvances[16];
}
