#pragma once

#include <QFrame>

#include <functional>

class QEvent;
class QKeyEvent;
class QLabel;

// The start-up window: it shows itself, holds the program for its wait and hands over to the
// main window as it unloads.
class frmSplash : public QFrame {
public:
    using ShowMain = std::function<void()>;

    // Creates the splash, which runs its Load handler to the end; showMain is its Unload
    // handler's work: show the main window and repaint it.
    static void run(ShowMain showMain);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit frmSplash(ShowMain showMain);

    void Form_Load();
    void Form_Unload();
    void Unload();
    void Refresh();

    ShowMain m_showMain;
    bool m_unloaded = false;

    QFrame* Frame1;
    QLabel* Image1;
    QLabel* imgLogo;
    QLabel* lblWebAddr;
    QLabel* lblProductName;
    QLabel* lblPlatform;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblCompany;
};
