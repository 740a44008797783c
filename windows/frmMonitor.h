#pragma once

#include <QWidget>

class MonitorView;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The line monitor: both ports' traffic as one time-stamped record, its split settings, the
// form of its stamps and the capture to a file.
class frmMonitor : public QWidget {
    Q_OBJECT
public:
    frmMonitor();

    [[nodiscard]] MonitorView* txtMonitor() const { return m_txtMonitor; }
    [[nodiscard]] QComboBox* cboStampForm() const { return m_cboStampForm; }
    [[nodiscard]] QDoubleSpinBox* txtGap() const { return m_txtGap; }
    [[nodiscard]] QComboBox* cboGapUnit() const { return m_cboGapUnit; }
    [[nodiscard]] QCheckBox* chkEndByte() const { return m_chkEndByte; }
    [[nodiscard]] QLineEdit* txtEndByte() const { return m_txtEndByte; }
    [[nodiscard]] QLabel* lblCapture() const { return m_lblCapture; }
    [[nodiscard]] QPushButton* button(const QString& name) const;

    // The stamp form, gap and end byte on screen onto the monitor.
    void applySettings();
    // The gap box's range and value for the unit chosen.
    void gapUnitChanged();
    // Says what is being captured, and enables the capture buttons to match.
    void refreshCapture();

private:
    void layOutSettings();
    void layOutCapture();
    void setGapRange(bool characters);

    MonitorView* m_txtMonitor = nullptr;
    QComboBox* m_cboStampForm = nullptr;
    QDoubleSpinBox* m_txtGap = nullptr;
    QComboBox* m_cboGapUnit = nullptr;
    QCheckBox* m_chkEndByte = nullptr;
    QLineEdit* m_txtEndByte = nullptr;
    QLabel* m_lblCapture = nullptr;
    QTimer* m_tmrCaptureState = nullptr;
};
