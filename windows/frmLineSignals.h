#pragma once

#include <QWidget>

#include <array>

class LedShape;
class MSComm;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

// The control lines of the main and the pass-through port: CTS, DSR, DCD and RI as LEDs, DTR
// and RTS as switches with a pulse each and their state at open, BREAK, the line's error counts,
// and the breakout box that carries the lines across.
class frmLineSignals : public QWidget {
    Q_OBJECT
public:
    frmLineSignals();

    // One port's controls; index 0 the main port, 1 the pass-through port.
    struct PortControls {
        QGroupBox* frame = nullptr;
        std::array<LedShape*, 4> leds{};
        QCheckBox* chkDtr = nullptr;
        QCheckBox* chkRts = nullptr;
        QPushButton* cmdPulseDtr = nullptr;
        QPushButton* cmdPulseRts = nullptr;
        QComboBox* cboDtrAtOpen = nullptr;
        QComboBox* cboRtsAtOpen = nullptr;
        QLabel* lblRtsReason = nullptr;
        QPushButton* cmdSendBreak = nullptr;
        QCheckBox* chkHoldBreak = nullptr;
        QLabel* lblCounts = nullptr;
        // When RI was last seen lit, and the ring count then.
        qint64 ringLitUntilMs = 0;
        qint64 rings = 0;
    };
    [[nodiscard]] const PortControls& port(int index) const { return m_ports[index]; }
    [[nodiscard]] QSpinBox* txtPulseMs() const { return m_txtPulseMs; }
    [[nodiscard]] QSpinBox* txtBreakMs() const { return m_txtBreakMs; }
    [[nodiscard]] QCheckBox* chkBreakout() const { return m_chkBreakout; }

    // Shows the ports' lines, counts and what may be switched now.
    void refresh();
    // RI stays lit at least this long, so that a ring is seen.
    static constexpr int ringHoldMs = 500;

private:
    void layOutPort(int index, const QString& caption, double left);
    void refreshPort(int index, MSComm& comm);

    std::array<PortControls, 2> m_ports{};
    QSpinBox* m_txtPulseMs = nullptr;
    QSpinBox* m_txtBreakMs = nullptr;
    QCheckBox* m_chkBreakout = nullptr;
    QTimer* m_tmrRefresh = nullptr;
};
