#pragma once

#include "serial/MonitorLog.h"
#include "serial/MonitorText.h"

#include <QAbstractScrollArea>
#include <QString>

#include <functional>
#include <utility>

// The line monitor's record box: a view of the MonitorLog that paints only the rows on screen,
// each the line MonitorText makes of it, follows the end while it is at the end and stays put
// when the user scrolled away.
class MonitorView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using StampFormSource = std::function<MonitorText::StampForm()>;

    MonitorView(MonitorLog& log, StampFormSource stampForm, QWidget* parent = nullptr);

    // The box's whole text, a line feed after every row: what a text capture writes.
    [[nodiscard]] QString text() const;
    // The rows [first, end) on screen.
    [[nodiscard]] std::pair<qint64, qint64> visibleRows() const;
    // The rows that the latest paint drew.
    [[nodiscard]] std::pair<qint64, qint64> lastPaintedRows() const { return m_painted; }
    [[nodiscard]] bool isAtEnd() const;
    void scrollToEnd();
    void scrollToRow(qint64 row);
    [[nodiscard]] int rowHeight() const { return m_rowHeight; }

    // The stamps' form changed: every row is drawn again.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onChanged();
    void measure();
    void updateScrollBars();
    [[nodiscard]] int rowsOnScreen() const;

    MonitorLog& m_log;
    StampFormSource m_stampForm;
    qreal m_cellWidth = 1;
    int m_rowHeight = 1;
    int m_ascent = 0;
    std::pair<qint64, qint64> m_painted{0, 0};
};
