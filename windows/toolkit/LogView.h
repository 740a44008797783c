#pragma once

#include "serial/ReceiveLog.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>

#include <array>
#include <utility>
#include <vector>

// A read-only receive log box: a view of a ReceiveLog that paints only what is visible,
// follows the end while it is at the end and stays put when the user scrolled away, and
// lets the user select and copy the box's exact text. Positions count characters of that
// text: bytes in the raw modes, hex characters (three per byte) in the hex mode.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Mode {
        // The bytes as code page 437 glyphs, broken at line ends and at the box width;
        // a vertical scroll bar only.
        WrappedText,
        // The bytes as code page 437 glyphs, broken at line ends only; both scroll bars.
        Text,
        // The hex text on one line; a horizontal scroll bar only.
        Hex,
    };
    Q_ENUM(Mode)

    LogView(ReceiveLog& log, Mode mode, QWidget* parent = nullptr);

    [[nodiscard]] Mode mode() const { return m_mode; }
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

private:
    // A row of a raw mode: the part [rowStart, rowEnd()) of a line's characters.
    struct Row {
        qsizetype line;
        qsizetype lineStart;
        qsizetype lineEnd;
        qsizetype rowStart;
    };

    void onAppended(qsizetype from);
    void onCleared();
    void measureFont();

    [[nodiscard]] qsizetype columns() const;
    [[nodiscard]] int fullRows() const;
    [[nodiscard]] int rowsOnScreen() const;
    [[nodiscard]] qsizetype rowEnd(const Row& row) const;
    [[nodiscard]] bool isLastRowOfLine(const Row& row) const;
    [[nodiscard]] Row rowAt(qsizetype position) const;
    [[nodiscard]] bool nextRow(Row& row) const;
    [[nodiscard]] bool previousRow(Row& row) const;
    [[nodiscard]] qsizetype lineEndFrom(qsizetype line, qsizetype start) const;
    [[nodiscard]] qsizetype lineStartBefore(qsizetype line, qsizetype end) const;
    [[nodiscard]] Row walkBack(Row row, int rows) const;
    [[nodiscard]] qsizetype lastTop() const;
    [[nodiscard]] qsizetype endColumn() const;

    [[nodiscard]] qreal hexAdvance(char hexCharacter) const;
    [[nodiscard]] qreal hexCharacterAdvance(qsizetype position) const;
    [[nodiscard]] qreal byteWidth(qsizetype index) const;

    void updateScrollBars();
    void syncScrollBars();
    void scrolledByUser();
    void moveCursor(qsizetype position, bool extend);
    void ensureCursorVisible();
    [[nodiscard]] qsizetype cursorMovedBy(int key, bool control) const;

    void paintRaw(QPainter& painter);
    void paintHex(QPainter& painter);

    ReceiveLog& m_log;
    Mode m_mode;
    QColor m_background;

    QFont m_paintFont;
    qreal m_cellWidth = 1;
    int m_lineHeight = 1;
    int m_ascent = 0;
    // Advances of "0".."9", "A".."F" and ",".
    std::array<qreal, 17> m_hexAdvances{};

    // Raw modes: the first byte of the top row; hex mode: the first byte shown.
    qsizetype m_top = 0;
    // The top that shows the end, refreshed whenever the log or the box size changes.
    qsizetype m_lastTop = 0;
    // Text mode: the first column shown.
    qsizetype m_column = 0;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
    bool m_followEnd = true;
    bool m_syncing = false;
    int m_verticalShift = 0;
    int m_horizontalShift = 0;
    int m_wheelRemainder = 0;
    std::pair<qsizetype, qsizetype> m_painted{0, 0};
};
