#pragma once

#include <QWidget>

// The pass-through port's received bytes as text, docked against the main window's right edge.
class frmPassThruRx : public QWidget {
    Q_OBJECT
public:
    frmPassThruRx();

    [[nodiscard]] QWidget* txtPassthruRx() const { return m_txtPassthruRx; }

private:
    QWidget* m_txtPassthruRx = nullptr;
};
