#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QAbstractScrollArea;
class QGroupBox;
class QLabel;
class PushButton;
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

// A caption right-aligned before the field it names, in the font of the newer windows; left,
// top and width in twips, one line high.
QLabel* caption(QWidget* parent, const char* name, const QString& text, double left, double top,
                double width);

// A push button in the font of the newer windows that Enter in a field does not press, placed
// where place is valid.
PushButton* pushButton(QWidget* parent, const char* name, const QString& text,
                       const QRect& place = {});

// Names a scrolling box and its two scroll bars for screen readers, which have no caption to
// read for them.
void nameScrollingBox(QAbstractScrollArea* box, const QString& name);

} // namespace Controls
