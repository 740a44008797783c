#pragma once

#include <QWidget>

class LogView;

// The main port's received bytes in hex, docked under the main window.
class frmHexRx : public QWidget {
    Q_OBJECT
public:
    frmHexRx();

    [[nodiscard]] LogView* txtHexReceive() const { return m_txtHexReceive; }

private:
    LogView* m_txtHexReceive = nullptr;
};
