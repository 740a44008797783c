#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// What About > System Info... shows where no system information viewer is installed: the
// kernel, Qt, the serial devices with their drivers and the user's groups, to read or copy.
class frmSysInfo : public QDialog {
public:
    frmSysInfo();

    // Shows the one window, modeless, creating it on first use with the facts of the moment.
    static void showModeless();

    [[nodiscard]] QPlainTextEdit* txtSysInfo() const { return m_txtSysInfo; }
    [[nodiscard]] QPushButton* cmdCopy() const { return m_cmdCopy; }
    [[nodiscard]] QPushButton* cmdOK() const { return m_cmdOK; }

protected:
    // OK, Esc and the close button all end here.
    void done(int result) override;

private:
    void cmdCopy_Click();

    QLabel* m_lblHeading = nullptr;
    QPlainTextEdit* m_txtSysInfo = nullptr;
    QPushButton* m_cmdCopy = nullptr;
    QPushButton* m_cmdOK = nullptr;
};
