#pragma once

#include "support/PortMapping.h"
#include "support/PtyPair.h"
#include "windows/frmMain.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Program.h"

#include "serial/modCommPortCalls.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QStringList>

#include <memory>

// The main window shown over COM 1 and COM 2 on two pseudo-terminals, its message boxes
// collected rather than shown, for the tests of the windows its menus open.
struct MainWindowFixture {
    std::unique_ptr<PtyPair> device;
    std::unique_ptr<PtyPair> passDevice;
    frmMain* main = nullptr;
    QStringList boxes;

    void setUp() {
        mapDevices(device, passDevice);
        boxes.clear();
        MessageBox::setHandler(
            [this](const QString& text, const QString&, const QString&) { boxes << text; });
        Program::setHandler([] {});
        main = &Forms::instance<frmMain>();
        main->show();
    }
    // Closes the ports, hides every window, unloads Windows and then the main window.
    template <class... Windows> void tearDown() {
        modCommPortCalls::ClosePorts();
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        (Forms::unload<Windows>(), ...);
        delete main;
        main = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // No other item of the main window answers to the item's shortcut.
    [[nodiscard]] bool shortcutIsOwn(const QAction* item) const {
        for (const QAction* other : main->findChildren<QAction*>())
            if (other != item && other->shortcut() == item->shortcut())
                return false;
        return true;
    }
};

// What a screen reader reads for a control: its accessible name, or a button's caption.
inline QString spokenName(const QWidget* control) {
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    return control->accessibleName().isEmpty() && button ? button->text()
                                                         : control->accessibleName();
}
