/*
 * Draws a TAB-separated line in fixed columns and offers the same line to screen readers. setText
 * stores the text, schedules a repaint and announces a name change; painting and the accessible
 * object both read that stored text, so neither keeps a copy to update.
 */
#include "windows/toolkit/StatusPane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStringList>

#include <array>

namespace {

// Where each piece begins, as a share of the pane's width: the configuration needs the most
// room, the open state and the pass-through state less.
constexpr std::array<double, 3> Columns = {0.0, 0.55, 0.78};

// A screen reader reads the status line as a label, its pieces parted by blanks.
class StatusPaneAccessible : public QAccessibleWidget {
public:
    explicit StatusPaneAccessible(StatusPane* pane)
        : QAccessibleWidget(pane, QAccessible::StaticText) {}

    [[nodiscard]] QString text(QAccessible::Text type) const override {
        // text() returns a copy, so replacing the TABs leaves the painted string untouched.
        if (type == QAccessible::Name)
            return static_cast<const StatusPane*>(widget())->text().replace(u'\t',
                                                                            QStringLiteral("   "));
        return QAccessibleWidget::text(type);
    }
};

QAccessibleInterface* paneFactory(const QString&, QObject* object) {
    if (auto* pane = qobject_cast<StatusPane*>(object))
        return new StatusPaneAccessible(pane);
    return nullptr;
}

} // namespace

StatusPane::StatusPane(QWidget* parent) : QWidget(parent) {
    // The static makes the first pane register the factory, once for the whole process.
    static const bool installed = [] {
        QAccessible::installFactory(paneFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void StatusPane::setText(const QString& text) {
    // Equal text causes neither a repaint nor a repeated announcement.
    if (text == m_text)
        return;
    m_text = text;
    update();
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

void StatusPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QStringList pieces = m_text.split(u'\t');
    const int margin = 4;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // Pieces after the third share the last column, which keeps the index within the array.
        const std::size_t column = std::min<std::size_t>(i, Columns.size() - 1);
        const int left = margin + static_cast<int>(Columns[column] * width());
        // A piece ends where the next column begins, but the last one runs to the right margin. At
        // width 400, two pieces span 4 to 220 and 224 to 396.
        const int right = column + 1 < Columns.size() && i + 1 < pieces.size()
                              ? static_cast<int>(Columns[column + 1] * width())
                              : width() - margin;
        painter.drawText(QRect(left, 0, right - left, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, pieces[i]);
    }
}
