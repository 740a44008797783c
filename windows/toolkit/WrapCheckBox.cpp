/*
 * Paints the check box in parts, indicator, wrapped caption and focus frame, and widens the
 * clickable area to match.
 */
#include "windows/toolkit/WrapCheckBox.h"

#include <QStyleOptionButton>
#include <QStylePainter>

WrapCheckBox::WrapCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {}

void WrapCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // Centres the indicator on the full height, however many lines the caption takes: height 40
    // and indicator 13 give top 13.
    indicator.moveTop((height() - indicator.height()) / 2);
    option.rect = indicator;
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);

    // right() is the last pixel inside, so an indicator covering 0 to 12 puts the text at 16.
    const int left = indicator.right() + 4;
    const QRect textRect(left, 0, width() - left, height());
    painter.drawItemText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, palette(),
                         isEnabled(), caption, QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The frame follows the wrapped text's real extent, so it needs the same flags as the
        // drawing.
        focus.rect = painter
                         .boundingRect(textRect,
                                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption)
                         .adjusted(-1, 0, 1, 0);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// The whole widget takes clicks, including the caption's lower lines.
bool WrapCheckBox::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}
