#pragma once

#include <QWidget>

// The status bar's one pane. Its text is a single line whose TAB characters divide it into
// pieces; each piece starts at its own column, so the pieces line up from one text to the next.
class StatusPane : public QWidget {
    Q_OBJECT
public:
    explicit StatusPane(QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};
