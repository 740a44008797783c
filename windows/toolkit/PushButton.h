#pragma once

#include <QPushButton>

class QKeyEvent;

// A push button that takes Enter as well as Space while it has the focus, as the focused
// button does on the platform the layout tables come from, although no button is the default.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
