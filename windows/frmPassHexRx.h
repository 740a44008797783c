#pragma once

#include <QWidget>

class LogView;

// The pass-through port's received bytes in hex, docked under the pass-through window.
class frmPassHexRx : public QWidget {
    Q_OBJECT
public:
    frmPassHexRx();

    [[nodiscard]] LogView* txtPassHexRx() const { return m_txtPassHexRx; }

private:
    LogView* m_txtPassHexRx = nullptr;
};
