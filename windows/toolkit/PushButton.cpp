/*
 * Turns an unmodified Enter into a click and leaves other keys to QPushButton.
 */
#include "windows/toolkit/PushButton.h"

#include <QKeyEvent>

void PushButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which must not count here.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || modifiers != Qt::NoModifier) {
        QPushButton::keyPressEvent(event);
        return;
    }
    // Holding the key clicks once; its repeats are swallowed.
    if (!event->isAutoRepeat())
        click();
    event->accept();
}
