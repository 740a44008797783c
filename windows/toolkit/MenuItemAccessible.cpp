/*
 * Gives a screen reader the name, state, place and press action of a menu item with several
 * access-key marks. The factory counts the marks and finds the item's menu; for anything else it
 * returns null, which leaves the item to Qt. Action and menu are held by QPointer, so isValid()
 * turns false once either is destroyed, and text(), rect(), state() and the action methods test it
 * before reading them.
 */
#include "windows/toolkit/MenuItemAccessible.h"

#include <QAction>
#include <QMenu>

namespace {

// The access-key marks of a caption: each "&" before another character than "&".
int marks(const QString& caption) {
    int count = 0;
    // The bound leaves out a final "&", which has no character after it to mark. "E&x&it" counts 2
    // and "A&&B" counts 0.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != u'&')
            continue;
        if (caption[i + 1] != u'&')
            ++count;
        // The character after an "&" is stepped over in both cases; otherwise the second "&" of
        // "&&x" would be taken for a mark on "x".
        ++i;
    }
    return count;
}

QAccessibleInterface* itemFactory(const QString&, QObject* object) {
    auto* action = qobject_cast<QAction*>(object);
    if (!action || marks(action->text()) < 2)
        return nullptr;
    // An action can sit in several widgets, such as a tool bar and a menu. The first menu found
    // becomes the parent and the source of the item's geometry.
    for (QObject* user : action->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(user))
            return new MenuItemAccessible(action, menu);
    }
    return nullptr;
}

} // namespace

MenuItemAccessible::MenuItemAccessible(QAction* action, QMenu* menu)
    : m_action(action), m_menu(menu) {}

void MenuItemAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(itemFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QString MenuItemAccessible::spoken(const QString& caption) {
    // "E&x&it" becomes "Exit"; an "&" at the very end has nothing after it and is kept.
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // A mark is dropped and the character after it kept; so "&&" leaves one "&".
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

bool MenuItemAccessible::isValid() const {
    return m_action && m_menu;
}

QObject* MenuItemAccessible::object() const {
    return m_action;
}

QAccessibleInterface* MenuItemAccessible::childAt(int, int) const {
    return nullptr;
}

QAccessibleInterface* MenuItemAccessible::parent() const {
    return QAccessible::queryAccessibleInterface(m_menu);
}

QAccessibleInterface* MenuItemAccessible::child(int) const {
    return nullptr;
}

int MenuItemAccessible::childCount() const {
    return 0;
}

int MenuItemAccessible::indexOfChild(const QAccessibleInterface*) const {
    return -1;
}

QString MenuItemAccessible::text(QAccessible::Text type) const {
    if (!isValid())
        return {};
    if (type == QAccessible::Name)
        return spoken(m_action->text());
    if (type == QAccessible::Accelerator)
        return m_action->shortcut().toString(QKeySequence::NativeText);
    return {};
}

void MenuItemAccessible::setText(QAccessible::Text, const QString&) {}

QRect MenuItemAccessible::rect() const {
    if (!isValid() || !m_menu->isVisible())
        return {};
    // The geometry is in the menu's own coordinates and has to be moved to the screen's.
    const QRect place = m_menu->actionGeometry(m_action);
    return place.translated(m_menu->mapToGlobal(QPoint(0, 0)));
}

QAccessible::Role MenuItemAccessible::role() const {
    return QAccessible::MenuItem;
}

QAccessible::State MenuItemAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.disabled = !m_action->isEnabled();
    // A closed menu makes its items invisible, even where the action itself is set visible.
    state.invisible = !m_action->isVisible() || !m_menu->isVisible();
    state.offscreen = state.invisible;
    // A menu has one active action, whether reached by key or mouse, so focus and hot tracking go
    // together.
    state.focused = state.hotTracked = m_menu->activeAction() == m_action;
    state.checkable = m_action->isCheckable();
    state.checked = m_action->isChecked();
    return state;
}

void* MenuItemAccessible::interface_cast(QAccessible::InterfaceType type) {
    // As the action interface is a second base, the pointer must be adjusted before it becomes
    // void.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList MenuItemAccessible::actionNames() const {
    return {pressAction()};
}

void MenuItemAccessible::doAction(const QString& actionName) {
    if (isValid() && actionName == pressAction() && m_action->isEnabled())
        m_action->trigger();
}

QStringList MenuItemAccessible::keyBindingsForAction(const QString& actionName) const {
    if (!isValid() || actionName != pressAction() || m_action->shortcut().isEmpty())
        return {};
    return {m_action->shortcut().toString(QKeySequence::NativeText)};
}
