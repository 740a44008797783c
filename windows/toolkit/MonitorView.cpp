/*
 * Paints a MonitorLog as lines of text, with the vertical scroll bar's value serving directly as
 * the number of the top row. The log's signals lead to onChanged(), which renews the scroll
 * ranges, follows the end if the view was there and asks for a repaint; paintEvent() then formats
 * only the rows from visibleRows(). measure() must run before updateScrollBars(), because the
 * ranges are worked out from the row height and cell width. The stamp form is fetched anew
 * whenever rows are made into text, so refresh() is enough after it changes.
 */
#include "windows/toolkit/MonitorView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kMargin = 2;
// Wide enough for the text column after the hex, and an event's line of text.
constexpr int kColumns = MonitorText::textColumn + MonitorLog::bytesPerRow + 8;

// Only sent records are split by origin; received ones look alike whatever theirs is, and every
// other kind shares one grey.
QColor tint(const MonitorLog::Record& record) {
    switch (record.kind) {
    case MonitorLog::Kind::Received:
        return {0xFF, 0xFF, 0xFF};
    case MonitorLog::Kind::Sent:
        return record.origin == MonitorLog::Origin::Relay ? QColor(0xE8, 0xF0, 0xFF)
                                                          : QColor(0xFF, 0xF4, 0xD8);
    default:
        return {0xE8, 0xE8, 0xE8};
    }
}

} // namespace

MonitorView::MonitorView(MonitorLog& log, StampFormSource stampForm, QWidget* parent)
    : QAbstractScrollArea(parent), m_log(log), m_stampForm(std::move(stampForm)) {
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(&m_log, &MonitorLog::changed, this, &MonitorView::onChanged);
    connect(&m_log, &MonitorLog::cleared, this, &MonitorView::onChanged);
    measure();
    updateScrollBars();
    scrollToEnd();
}

QString MonitorView::text() const {
    QString all;
    // This formats the whole log, not just the screen, so its cost grows with the number of rows.
    for (qint64 row = 0; row < m_log.rowCount(); ++row)
        all += MonitorText::row(m_log, row, m_stampForm()) + u'\n';
    return all;
}

std::pair<qint64, qint64> MonitorView::visibleRows() const {
    const qint64 top = verticalScrollBar()->value();
    // With top 90, room for 25 rows and 100 in the log, the range is 90 to 100; the limit keeps
    // callers off rows that do not exist.
    return {top, std::min<qint64>(top + rowsOnScreen(), m_log.rowCount())};
}

bool MonitorView::isAtEnd() const {
    // When all rows fit, value and maximum are both 0, so a short log counts as being at its end
    // and is followed once it outgrows the box.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void MonitorView::scrollToEnd() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void MonitorView::scrollToRow(qint64 row) {
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<qint64>(row, 0, INT_MAX)));
}

void MonitorView::refresh() {
    viewport()->update();
}

int MonitorView::rowsOnScreen() const {
    // Rounds up, so a row cut off at the bottom is painted too: a height of 110 with rows of 20
    // gives (110 - 4 + 19) / 20 = 6.
    return std::max(1, (viewport()->height() - 2 * kMargin + m_rowHeight - 1) / m_rowHeight);
}

void MonitorView::measure() {
    const QFontMetricsF metrics(font());
    m_cellWidth = metrics.horizontalAdvance(u'0');
    // The row height is a divisor elsewhere and must never be 0.
    m_rowHeight = std::max(1, qCeil(metrics.height()));
    m_ascent = qCeil(metrics.ascent());
}

void MonitorView::updateScrollBars() {
    // Rounds down, unlike rowsOnScreen(), so that the last row is whole at the end of the range: a
    // height of 110 with rows of 20 gives 5, and 100 rows then give a maximum of 95.
    const int full = std::max(1, (viewport()->height() - 2 * kMargin) / m_rowHeight);
    const qint64 rows = m_log.rowCount();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, static_cast<int>(std::clamp<qint64>(rows - full, 0, INT_MAX)));
    vertical->setPageStep(full);
    vertical->setSingleStep(1);
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = qCeil(kColumns * m_cellWidth) + 2 * kMargin;
    horizontal->setRange(0, std::max(0, width - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(qCeil(m_cellWidth));
}

void MonitorView::onChanged() {
    // A user who scrolled back keeps the rows he reads; one at the end sees the new ones.
    const bool follow = isAtEnd();
    // The place had to be read before this call: new rows raise the maximum, and the old value
    // would no longer count as the end.
    updateScrollBars();
    if (follow)
        scrollToEnd();
    viewport()->update();
}

void MonitorView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    const auto [first, end] = visibleRows();
    const MonitorText::StampForm form = m_stampForm();
    const qreal left = kMargin - horizontalScrollBar()->value();
    for (qint64 row = first; row < end; ++row) {
        const int y = kMargin + int(row - first) * m_rowHeight;
        // The tint belongs to the record, so the row number is first turned into the record it is
        // part of.
        const auto [index, within] = m_log.rowPlace(row);
        const MonitorLog::Record record = m_log.record(index);
        painter.fillRect(QRect(0, y, viewport()->width(), m_rowHeight), tint(record));
        painter.drawText(QPointF(left, y + m_ascent), MonitorText::row(m_log, row, form));
    }
    m_painted = {first, end};
}

void MonitorView::resizeEvent(QResizeEvent* event) {
    // Read before the new size takes effect, since a lower box raises the maximum and the end
    // would be lost.
    const bool follow = isAtEnd();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (follow)
        scrollToEnd();
}

void MonitorView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        measure();
        updateScrollBars();
    }
    QAbstractScrollArea::changeEvent(event);
}

void MonitorView::keyPressEvent(QKeyEvent* event) {
    // Copy takes the rows on screen, as they are shown.
    if (event->matches(QKeySequence::Copy)) {
        QString shown;
        // A last row that is only partly in view is in this range and is copied in full.
        const auto [first, end] = visibleRows();
        for (qint64 row = first; row < end; ++row)
            shown += MonitorText::row(m_log, row, m_stampForm()) + u'\n';
        QGuiApplication::clipboard()->setText(shown);
        return;
    }
    if (event->key() == Qt::Key_End && event->modifiers() & Qt::ControlModifier) {
        scrollToEnd();
        return;
    }
    if (event->key() == Qt::Key_Home && event->modifiers() & Qt::ControlModifier) {
        scrollToRow(0);
        return;
    }
    // Arrow and page keys are left to the scroll area, which moves by the steps set in
    // updateScrollBars().
    QAbstractScrollArea::keyPressEvent(event);
}
