#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QAbstractScrollArea;
class QGroupBox;
class QLabel;
class QWidget;

// The controls that every window builds the same way.
namespace Controls {

// A frame whose caption sits in its top border, as the layout tables were drawn for.
QGroupBox* frame(QWidget* parent, const QString& caption, const QRect& place, const QFont& font);

// A picture stretched to the control.
QLabel* image(QWidget* parent, const char* name, const QString& picture);

// A label on a transparent background, its text at the top.
QLabel* label(QWidget* parent, const char* name, const QString& text, const QFont& font,
              Qt::Alignment alignment = Qt::AlignLeft);

// Names a scrolling box and its two scroll bars for screen readers, which have no caption to
// read for them.
void nameScrollingBox(QAbstractScrollArea* box, const QString& name);

} // namespace Controls
