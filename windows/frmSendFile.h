#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// Sending a file's bytes out of the main port, exactly, with an optional pacing.
class frmSendFile : public QWidget {
    Q_OBJECT
public:
    frmSendFile();

    [[nodiscard]] QPushButton* button(const QString& name) const;
    [[nodiscard]] QLineEdit* txtFile() const { return m_txtFile; }
    [[nodiscard]] QProgressBar* barProgress() const { return m_barProgress; }

    void setPath(const QString& path);
    void sendClicked();
    // The progress of the send under way or last run.
    void refreshProgress();

private:
    QLineEdit* m_txtFile = nullptr;
    QSpinBox* m_txtByteDelay = nullptr;
    QSpinBox* m_txtLineDelay = nullptr;
    QProgressBar* m_barProgress = nullptr;
    QLabel* m_lblProgress = nullptr;
};
