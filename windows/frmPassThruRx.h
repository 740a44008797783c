#pragma once

#include <QWidget>

class LogView;

// The pass-through port's received bytes as text, docked against the main window's right edge.
class frmPassThruRx : public QWidget {
    Q_OBJECT
public:
    frmPassThruRx();

    [[nodiscard]] LogView* txtPassthruRx() const { return m_txtPassthruRx; }

private:
    LogView* m_txtPassthruRx = nullptr;
};
