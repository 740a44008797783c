#pragma once

#include "serial/ReceiveLog.h"

#include <QFont>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
#include <utility>
#include <vector>

// Where the characters of a log box fall: the rows its text breaks into, which of them the box
// shows from its scroll position, and the position under a point. The box's painting, its
// selection, its scroll bars and its other faces all ask this one layer. Positions count
// characters of the box's text: bytes in the raw modes, hex characters (three per byte) in the
// hex mode.
class LogLayout {
    Q_GADGET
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

    // A row of a raw mode: the part [rowStart, rowEnd()) of a line's characters.
    struct Row {
        qsizetype line;
        qsizetype lineStart;
        qsizetype lineEnd;
        qsizetype rowStart;
    };

    static constexpr int margin = 2;

    LogLayout(const ReceiveLog& log, Mode mode);

    [[nodiscard]] Mode mode() const { return m_mode; }
    [[nodiscard]] const ReceiveLog& log() const { return m_log; }

    void setFont(const QFont& font);
    [[nodiscard]] const QFont& paintFont() const { return m_paintFont; }
    [[nodiscard]] qreal cellWidth() const { return m_cellWidth; }
    [[nodiscard]] int lineHeight() const { return m_lineHeight; }
    [[nodiscard]] int ascent() const { return m_ascent; }
    void setViewportSize(QSize size) { m_viewport = size; }
    [[nodiscard]] QSize viewportSize() const { return m_viewport; }

    [[nodiscard]] qsizetype textSize() const;
    // The characters [from, to) of the box's text, built once in the size they have.
    [[nodiscard]] QString text(qsizetype from, qsizetype to) const;
    // The same characters as the box shows them, for people and their tools (the clipboard,
    // a screen reader): each byte as its code page 437 glyph, NUL and control codes included,
    // except CR and LF, which end lines; the hex text as it is. One character per position.
    [[nodiscard]] QString shownText(qsizetype from, qsizetype to) const;

    // Raw modes: the first byte of the top row; hex mode: the first byte shown.
    [[nodiscard]] qsizetype top() const { return m_top; }
    void setTop(qsizetype top);
    // Text mode: the first column shown.
    [[nodiscard]] qsizetype column() const { return m_column; }
    void setColumn(qsizetype column) { m_column = column; }
    // The top that shows the end, as of the latest refresh().
    [[nodiscard]] qsizetype lastTop() const { return m_lastTop; }
    // After the log, the font or the box size changed: the top and the column go no further
    // than the end allows.
    void refresh();
    // The top again at the start of its row, as a CR's LF may have joined its line.
    void snapTop();

    [[nodiscard]] bool isAtEnd() const;
    void showEnd();
    void showStart();
    // Moves the top by rows in the raw modes and by bytes in the hex mode.
    void scrollBy(qsizetype steps);
    // Moves the top as little as shows the character at position.
    void showPosition(qsizetype position);

    [[nodiscard]] int fullRows() const;
    [[nodiscard]] int rowsOnScreen() const;
    [[nodiscard]] int fullColumns() const;
    // Text mode: the first column that shows the end of the longest line.
    [[nodiscard]] qsizetype lastColumn() const;
    // Hex mode: the width of one entry of two digits and a comma.
    [[nodiscard]] qreal hexEntryWidth() const;
    // Hex mode: the bytes from the top that the box shows.
    [[nodiscard]] qsizetype bytesOnScreen() const;

    [[nodiscard]] Row rowAt(qsizetype position) const;
    [[nodiscard]] bool nextRow(Row& row) const;
    [[nodiscard]] bool previousRow(Row& row) const;
    [[nodiscard]] qsizetype rowEnd(const Row& row) const;
    [[nodiscard]] bool isLastRowOfLine(const Row& row) const;

    [[nodiscard]] qsizetype positionAt(QPoint point) const;
    [[nodiscard]] qsizetype firstVisiblePosition() const;
    [[nodiscard]] std::vector<std::pair<qsizetype, qsizetype>> visibleRows() const;
    [[nodiscard]] QRectF characterRect(qsizetype position) const;
    // Where a cursor at position goes for a movement key.
    [[nodiscard]] qsizetype positionMovedBy(qsizetype position, int key, bool control) const;

    [[nodiscard]] qreal hexAdvance(char hexCharacter) const;
    [[nodiscard]] qreal hexCharacterAdvance(qsizetype position) const;
    [[nodiscard]] qreal byteWidth(qsizetype index) const;

private:
    [[nodiscard]] qsizetype columns() const;
    [[nodiscard]] qsizetype lineEndFrom(qsizetype line, qsizetype start) const;
    [[nodiscard]] qsizetype lineStartBefore(qsizetype line, qsizetype end) const;
    [[nodiscard]] Row walkBack(Row row, int rows) const;
    [[nodiscard]] qsizetype computeLastTop() const;
    [[nodiscard]] qsizetype endColumn() const;

    const ReceiveLog& m_log;
    Mode m_mode;
    QSize m_viewport;

    QFont m_paintFont;
    qreal m_cellWidth = 1;
    int m_lineHeight = 1;
    int m_ascent = 0;
    // Advances of "0".."9", "A".."F" and ",".
    std::array<qreal, 17> m_hexAdvances{};

    qsizetype m_top = 0;
    qsizetype m_lastTop = 0;
    qsizetype m_column = 0;
};
