/*
 * Creates labels, pictures, frames and buttons with shared settings, so that windows need not
 * repeat them. Each builder gives the new control a parent, which then owns it, and returns it for
 * further changes. caption() builds on label() and adds a place in twips, whereas frame() and
 * pushButton() take pixels.
 */
#include "windows/toolkit/Controls.h"

#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>

namespace Controls {

QGroupBox* frame(QWidget* parent, const QString& caption, const QRect& place, const QFont& font) {
    auto* box = new QGroupBox(caption, parent);
    box->setFont(font);
    // The 7px top margin is the room for the caption, which is positioned from the margin and so
    // sits across the border. The rule also reaches group boxes nested inside this one.
    box->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 7px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
    box->setGeometry(place);
    return box;
}

QLabel* image(QWidget* parent, const char* name, const QString& picture) {
    auto* image = new QLabel(parent);
    image->setObjectName(QString::fromLatin1(name));
    image->setPixmap(QPixmap(picture));
    image->setScaledContents(true);
    return image;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, const QFont& font,
              Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    // Top is added here, so callers pass a horizontal alignment alone.
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

QLabel* caption(QWidget* parent, const char* name, const QString& text, double left, double top,
                double width) {
    QLabel* shown = label(parent, name, text, Fonts::arial(8.25), Qt::AlignRight);
    Twips::place(shown, left, top, width, 255);
    return shown;
}

PushButton* pushButton(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* button = new PushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(Fonts::arial(8.25));
    button->setAutoDefault(false);
    // The default QRect is empty and therefore not valid; the caller then places the button.
    if (place.isValid())
        button->setGeometry(place);
    return button;
}

void nameScrollingBox(QAbstractScrollArea* box, const QString& name) {
    box->setAccessibleName(name);
    // The names go to the present scroll bars; a bar installed later would need naming again.
    box->verticalScrollBar()->setAccessibleName(name + QStringLiteral(" vertical scroll bar"));
    box->horizontalScrollBar()->setAccessibleName(name + QStringLiteral(" horizontal scroll bar"));
}

} // namespace Controls
