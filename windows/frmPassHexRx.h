#pragma once

#include <QWidget>

// The pass-through port's received bytes in hex, docked under the pass-through window.
class frmPassHexRx : public QWidget {
    Q_OBJECT
public:
    frmPassHexRx();

    [[nodiscard]] QWidget* txtPassHexRx() const { return m_txtPassHexRx; }

private:
    QWidget* m_txtPassHexRx = nullptr;
};
