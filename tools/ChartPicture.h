#pragma once

#include "serial/CodePage437.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <vector>

// The two ASCII/Hex/Dec chart pictures: one ruled table of four blocks of 32 codes each.
// The generator draws the pictures with it and the tests redraw single cells to check them.
namespace ChartPicture {

enum class Chart { A, B };
enum class Column { Ctrl, Dec, Hex, Char, Code };

inline constexpr int CodesPerBlock = 32;
inline constexpr int Blocks = 4;

inline constexpr std::array<const char*, 32> ControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Rules are 2 pixels round the table, between blocks and under the header, 1 between columns
// and after every fourth row: a rule after every row would leave too little height for the
// accents and descenders of the glyphs.
inline constexpr int ThickRule = 2;
inline constexpr int ThinRule = 1;
inline constexpr int HeaderHeight = 18;
inline constexpr int RowHeight = 15;
inline constexpr int RowsPerGroup = 4;
inline constexpr int Top = 3;

[[nodiscard]] inline QSize pictureSize(Chart chart) {
    return chart == Chart::A ? QSize(448, 517) : QSize(405, 526);
}

// The part of the picture that the chart window's client area shows; the table stays inside.
[[nodiscard]] inline int visibleWidth(Chart chart) {
    return chart == Chart::A ? 447 : 398;
}

[[nodiscard]] inline int firstCode(Chart chart) {
    return chart == Chart::A ? 0 : 128;
}

[[nodiscard]] inline std::vector<Column> blockColumns(Chart chart, int block) {
    if (chart == Chart::A && block == 0)
        return {Column::Ctrl, Column::Dec, Column::Hex, Column::Char, Column::Code};
    return {Column::Dec, Column::Hex, Column::Char};
}

[[nodiscard]] inline int columnWidth(Column column) {
    switch (column) {
    case Column::Ctrl:
        return 30;
    case Column::Dec:
        return 30;
    case Column::Hex:
        return 28;
    case Column::Char:
        return 30;
    case Column::Code:
        return 36;
    }
    return 0;
}

[[nodiscard]] inline QString header(Column column) {
    switch (column) {
    case Column::Ctrl:
        return QStringLiteral("Ctrl");
    case Column::Dec:
        return QStringLiteral("Dec");
    case Column::Hex:
        return QStringLiteral("Hex");
    case Column::Char:
        return QStringLiteral("Char");
    case Column::Code:
        return QStringLiteral("Code");
    }
    return {};
}

[[nodiscard]] inline QString cellText(int code, Column column) {
    switch (column) {
    case Column::Ctrl:
        return QStringLiteral("^") + QChar(0x40 + code);
    case Column::Dec:
        return QString::number(code);
    case Column::Hex:
        return QStringLiteral("%1").arg(code, 2, 16, QChar(u'0')).toUpper();
    case Column::Char:
        return code == 32 ? QStringLiteral("sp")
                          : QString(CodePage437::glyph(static_cast<unsigned char>(code)));
    case Column::Code:
        return QString::fromLatin1(ControlNames[code]);
    }
    return {};
}

[[nodiscard]] inline int blockWidth(Chart chart, int block) {
    int width = 0;
    for (Column column : blockColumns(chart, block))
        width += columnWidth(column) + ThinRule;
    return width - ThinRule;
}

[[nodiscard]] inline int tableWidth(Chart chart) {
    int width = ThickRule;
    for (int block = 0; block < Blocks; ++block)
        width += blockWidth(chart, block) + ThickRule;
    return width;
}

[[nodiscard]] inline int tableHeight() {
    return ThickRule + HeaderHeight + ThickRule + CodesPerBlock * RowHeight +
           (CodesPerBlock / RowsPerGroup - 1) * ThinRule + ThickRule;
}

[[nodiscard]] inline int tableLeft(Chart chart) {
    return (visibleWidth(chart) - tableWidth(chart)) / 2;
}

// The inside of a column of a block between its rules; the row decides top and height.
[[nodiscard]] inline QRect columnSpan(Chart chart, int block, Column column) {
    int x = tableLeft(chart) + ThickRule;
    for (int b = 0; b < block; ++b)
        x += blockWidth(chart, b) + ThickRule;
    for (Column c : blockColumns(chart, block)) {
        if (c == column)
            return {x, 0, columnWidth(c), 0};
        x += columnWidth(c) + ThinRule;
    }
    return {};
}

// Where the header of a column is drawn, inside its rules.
[[nodiscard]] inline QRect headerRect(Chart chart, int block, Column column) {
    const QRect span = columnSpan(chart, block, column);
    return {span.x(), Top + ThickRule, span.width(), HeaderHeight};
}

// Where one code's entry of a column is drawn, inside its rules.
[[nodiscard]] inline QRect cellRect(Chart chart, int code, Column column) {
    const int index = code - firstCode(chart);
    const int block = index / CodesPerBlock;
    const int row = index % CodesPerBlock;
    const QRect span = columnSpan(chart, block, column);
    const int y = Top + ThickRule + HeaderHeight + ThickRule + row * RowHeight +
                  row / RowsPerGroup * ThinRule;
    return {span.x(), y, span.width(), RowHeight};
}

[[nodiscard]] inline QFont headerFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

[[nodiscard]] inline QFont cellFont(Column column) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(column == Column::Char ? 13 : 12);
    return font;
}

// Entries are centred; the clip, not the text layout, keeps them inside their rects.
inline constexpr int TextFlags = Qt::AlignCenter | Qt::TextDontClip;

// Draws one entry centred in its rect, on white, never beyond the rect.
inline void drawText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font) {
    painter.save();
    painter.setClipRect(rect);
    painter.fillRect(rect, Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(font);
    painter.drawText(rect, TextFlags, text);
    painter.restore();
}

[[nodiscard]] inline QImage render(Chart chart) {
    QImage image(pictureSize(chart), QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const int left = tableLeft(chart);
    const int width = tableWidth(chart);
    const int height = tableHeight();
    const auto rule = [&](int x, int y, int w, int h) { painter.fillRect(x, y, w, h, Qt::black); };

    rule(left, Top, width, ThickRule);
    rule(left, Top + ThickRule + HeaderHeight, width, ThickRule);
    for (int row = RowsPerGroup; row < CodesPerBlock; row += RowsPerGroup)
        rule(left, cellRect(chart, firstCode(chart) + row, Column::Dec).y() - ThinRule, width,
             ThinRule);
    rule(left, Top + height - ThickRule, width, ThickRule);

    rule(left, Top, ThickRule, height);
    for (int block = 0; block < Blocks; ++block) {
        const std::vector<Column> columns = blockColumns(chart, block);
        for (Column column : columns) {
            const QRect span = columnSpan(chart, block, column);
            const bool last = column == columns.back();
            rule(span.right() + 1, Top, last ? ThickRule : ThinRule, height);
            drawText(painter, headerRect(chart, block, column), header(column), headerFont());
            for (int row = 0; row < CodesPerBlock; ++row) {
                const int code = firstCode(chart) + block * CodesPerBlock + row;
                drawText(painter, cellRect(chart, code, column), cellText(code, column),
                         cellFont(column));
            }
        }
    }
    return image;
}

} // namespace ChartPicture
