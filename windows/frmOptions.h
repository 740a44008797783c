#pragma once

#include "serial/Frontend.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

// The communication settings dialog: six option groups and two flow-control check boxes that
// the port settings procedure reads on OK and Apply. Modeless; created on first reference.
class frmOptions : public QDialog {
    Q_OBJECT
public:
    frmOptions();

    // The selected option of each group and the two check-box values, as on screen.
    [[nodiscard]] DialogSelection selection() const;
    // Puts the selection on screen; a group given none has no option selected.
    void setSelection(const DialogSelection& selection);

    [[nodiscard]] QRadioButton* optSelectPortNum(int index) const {
        return m_optSelectPortNum[index];
    }
    [[nodiscard]] QRadioButton* optSelectBaudRate(int index) const {
        return m_optSelectBaudRate[index];
    }
    [[nodiscard]] QRadioButton* optSelectParity(int index) const {
        return m_optSelectParity[index];
    }
    [[nodiscard]] QRadioButton* optSelectDataBits(int index) const {
        return m_optSelectDataBits[index];
    }
    [[nodiscard]] QRadioButton* optSelectStopBits(int index) const {
        return m_optSelectStopBits[index];
    }
    [[nodiscard]] QRadioButton* optSelectReplicatePortNum(int index) const {
        return m_optSelectReplicatePortNum[index];
    }
    [[nodiscard]] QComboBox* cboOtherBaudRate() const { return m_cboOtherBaudRate; }
    [[nodiscard]] QCheckBox* chkHardwareFlowControl() const { return m_chkHardwareFlowControl; }
    [[nodiscard]] QCheckBox* chkSoftwareFlowControl() const { return m_chkSoftwareFlowControl; }
    [[nodiscard]] QPushButton* cmdOK() const { return m_cmdOK; }
    [[nodiscard]] QPushButton* cmdCancel() const { return m_cmdCancel; }
    [[nodiscard]] QPushButton* cmdApply() const { return m_cmdApply; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Esc and the close box both come here; they act as the Cancel button.
    void reject() override;

private:
    void layOut();
    void nameControls();
    void orderFocus();
    void focusSelectedOption(QRadioButton* option, Qt::FocusReason reason);
    void describePort(int port);
    [[nodiscard]] int portOf(const QRadioButton* option) const;
    void initialise();

    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdApply_Click();

    QWidget* m_picOptions = nullptr;
    QGroupBox* m_fraSample1 = nullptr;
    QGroupBox* m_Frame2 = nullptr;
    QGroupBox* m_Frame1 = nullptr;
    QGroupBox* m_Frame3 = nullptr;
    QGroupBox* m_Frame4 = nullptr;
    QGroupBox* m_Frame5 = nullptr;
    std::array<QRadioButton*, 6> m_optSelectPortNum{};
    // The ten rates, then "Other" with its box cboOtherBaudRate.
    std::array<QRadioButton*, 11> m_optSelectBaudRate{};
    QComboBox* m_cboOtherBaudRate = nullptr;
    std::array<QRadioButton*, 3> m_optSelectParity{};
    std::array<QRadioButton*, 2> m_optSelectDataBits{};
    std::array<QRadioButton*, 2> m_optSelectStopBits{};
    std::array<QRadioButton*, 7> m_optSelectReplicatePortNum{};
    QCheckBox* m_chkSoftwareFlowControl = nullptr;
    QCheckBox* m_chkHardwareFlowControl = nullptr;
    QPushButton* m_cmdOK = nullptr;
    QPushButton* m_cmdCancel = nullptr;
    QPushButton* m_cmdApply = nullptr;
};
