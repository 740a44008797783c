#pragma once

#include <QWidget>

// The main port's received bytes in hex, docked under the main window.
class frmHexRx : public QWidget {
    Q_OBJECT
public:
    frmHexRx();

    [[nodiscard]] QWidget* txtHexReceive() const { return m_txtHexReceive; }

private:
    QWidget* m_txtHexReceive = nullptr;
};
