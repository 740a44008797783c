#pragma once

#include "serial/ReceiveLog.h"
#include "windows/toolkit/LogLayout.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>

#include <utility>
#include <vector>

class QMenu;

// A read-only receive log box: a view of a ReceiveLog that paints only what is visible,
// follows the end while it is at the end and stays put when the user scrolled away, and
// lets the user select, copy and save the box's exact text. Where characters fall is the
// LogLayout's business; positions count characters of the box's text: bytes in the raw modes,
// hex characters (three per byte) in the hex mode.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Mode = LogLayout::Mode;

    LogView(ReceiveLog& log, Mode mode, QWidget* parent = nullptr);

    [[nodiscard]] Mode mode() const { return m_layout.mode(); }
    [[nodiscard]] const LogLayout& layout() const { return m_layout; }
    void setBackgroundColour(const QColor& colour);
    [[nodiscard]] QColor backgroundColour() const { return m_background; }

    // The box's text: the bytes as Latin-1, or the hex text.
    [[nodiscard]] QString text() const;
    [[nodiscard]] qsizetype textSize() const;
    [[nodiscard]] QString selectedText() const;
    [[nodiscard]] qsizetype selectionStart() const;
    [[nodiscard]] qsizetype selectionEnd() const;
    void setSelection(qsizetype anchor, qsizetype cursor);
    void selectAll();
    void copy() const;

    // Writes the box's text to the file; on failure says so in a message box that names the
    // file, and no file of that name is left behind.
    bool saveTo(const QString& path);
    // Asks for a file name, then saves there.
    void saveAs();
    // The context menu: Copy, Select All and "Save As...". The caller owns it.
    [[nodiscard]] QMenu* createContextMenu();

    [[nodiscard]] bool isAtEnd() const;
    void scrollToEnd();
    void scrollToStart();
    // Scrolls by rows in the raw modes and by bytes in the hex mode.
    void scrollBy(qsizetype steps);

    // The position of the character at (or nearest to) a point of the viewport.
    [[nodiscard]] qsizetype positionAt(QPoint point) const;
    // The first position shown at the top left.
    [[nodiscard]] qsizetype firstVisiblePosition() const;
    // The rows on screen, each as the positions [first, end) of its characters; the hex mode
    // has one row, of the characters shown.
    [[nodiscard]] std::vector<std::pair<qsizetype, qsizetype>> visibleRows() const;
    // Where the character at position is drawn; empty when it is not on screen.
    [[nodiscard]] QRectF characterRect(qsizetype position) const;
    // The characters that fit across the box.
    [[nodiscard]] int fullColumns() const;
    // The positions [first, last) of the characters that the latest paint drew.
    [[nodiscard]] std::pair<qsizetype, qsizetype> lastPaintedRange() const { return m_painted; }

    // The log behind the box, for the faces of the box besides the painter.
    [[nodiscard]] ReceiveLog& log() const { return m_log; }
    // Where the cursor stands: the moving end of the selection.
    [[nodiscard]] qsizetype cursorPosition() const { return m_cursor; }
    // The part [from, to) of the box's text.
    [[nodiscard]] QString text(qsizetype from, qsizetype to) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void onAppended(qsizetype from);
    void onCleared();
    void relayout();

    void updateScrollBars();
    void syncScrollBars();
    void scrolledByUser();
    void moveCursor(qsizetype position, bool extend);

    void paintRaw(QPainter& painter);
    void paintHex(QPainter& painter);

    ReceiveLog& m_log;
    LogLayout m_layout;
    QColor m_background;

    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
    bool m_followEnd = true;
    bool m_syncing = false;
    int m_verticalShift = 0;
    int m_horizontalShift = 0;
    int m_wheelRemainder = 0;
    std::pair<qsizetype, qsizetype> m_painted{0, 0};
};
