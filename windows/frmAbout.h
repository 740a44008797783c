#pragma once

#include "windows/Registry.h"

#include <QDialog>
#include <QString>

#include <array>

class QFrame;
class QLabel;
class QPushButton;

// The About dialog, with the button that starts the system information tool.
class frmAbout : public QDialog {
public:
    frmAbout();

    // Shows the one About dialog, modeless, creating it on first use.
    static void showModeless();

    // Starts the system information tool or says that it cannot.
    void StartSysInfo();

    // Reads one registry value as text into valueText; false, with valueText empty, when the
    // key cannot be opened or the value cannot be read.
    [[nodiscard]] static bool GetKeyValue(Registry::Root root, const QString& keyPath,
                                          const QString& valueName, QString& valueText);

protected:
    // OK, Enter, Esc and the close button all end here.
    void done(int result) override;

private:
    void Form_Load();
    void Unload();

    QLabel* imgLogo;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblDescription;
    QLabel* Image1;
    std::array<QFrame*, 2> Line1;
    QLabel* lblDisclaimer;
    QPushButton* cmdOK;
    QPushButton* cmdSysInfo;
};
