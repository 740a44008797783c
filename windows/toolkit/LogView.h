#pragma once

#include "serial/ReceiveLog.h"
#include "windows/toolkit/LogFile.h"
#include "windows/toolkit/LogLayout.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class QDateTime;
class QMenu;
class QMimeData;

// A read-only receive log box: a view of a ReceiveLog that paints only what is visible,
// follows the end while it is at the end and stays put when the user scrolled away, and
// lets the user select, copy and save. Code reads the box's exact text; people and their tools
// (the clipboard, the X11 selection, a screen reader) get it as shown, in glyphs. Where
// characters fall is the LogLayout's business; positions count characters of the box's text:
// bytes in the raw modes, hex characters (three per byte) in the hex mode.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Mode = LogLayout::Mode;

    LogView(ReceiveLog& log, Mode mode, QWidget* parent = nullptr);
    ~LogView() override;

    // Every box that shows the log, in the order they were made.
    [[nodiscard]] static QList<LogView*> viewsOf(const ReceiveLog& log);
    // The box that had the keyboard focus last, or null.
    [[nodiscard]] static LogView* lastFocused();

    [[nodiscard]] Mode mode() const { return m_layout.mode(); }
    [[nodiscard]] const LogLayout& layout() const { return m_layout; }
    void setBackgroundColour(const QColor& colour);
    [[nodiscard]] QColor backgroundColour() const { return m_background; }

    // The box's text: the bytes as Latin-1, or the hex text.
    [[nodiscard]] QString text() const;
    [[nodiscard]] qsizetype textSize() const;
    [[nodiscard]] QString selectedText() const;
    // The part [from, to) as the box shows it (LogLayout::shownText).
    [[nodiscard]] QString shownText(qsizetype from, qsizetype to) const;
    [[nodiscard]] QString selectedShownText() const;
    [[nodiscard]] qsizetype selectionStart() const;
    [[nodiscard]] qsizetype selectionEnd() const;
    void setSelection(qsizetype anchor, qsizetype cursor);
    void selectAll();
    // Selects [anchor, cursor) and scrolls as little as shows it.
    void showSelection(qsizetype anchor, qsizetype cursor);
    // Puts the selection on the clipboard as shown.
    void copy() const;
    // The selection as shown, for the X11 selection: rendered only when another program asks.
    [[nodiscard]] QMimeData* createSelectionData() const;

    // What the port behind the box is called in file names ("COM1").
    void setPortName(std::function<QString()> name);
    // quillon-COM1-20261217-134501.txt, and ...-hex.txt for the hex box.
    [[nodiscard]] QString suggestedFileName(const QDateTime& when) const;
    // The forms Save As offers for this box, as the file dialog names them, first the default.
    [[nodiscard]] QStringList saveForms() const;
    [[nodiscard]] static LogFile::Form formNamed(const QString& name);

    // Writes the box's text (or the form given) to the file; on failure says why in a message
    // box that names the file, and no file of that name is left behind.
    bool saveTo(const QString& path);
    bool saveTo(const QString& path, LogFile::Form form);
    // Asks for a file name and a form, then saves there.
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
    // Offers what the user selected as the X11 selection, as a text box does.
    void publishSelection();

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
    std::function<QString()> m_portName;
};
