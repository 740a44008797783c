#pragma once

#include "windows/toolkit/Twips.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

// What the windows share: one instance per kind, created on first reference with its load
// steps run by its constructor, and the outer frame's place and size in twips.
namespace Forms {

template <class T> QPointer<T>& slot() {
    static QPointer<T> form;
    return form;
}

// The window of kind T, created (and loaded) if it does not exist.
template <class T> T& instance() {
    QPointer<T>& form = slot<T>();
    if (!form)
        form = new T();
    return *form;
}

// The window of kind T if it exists, else null; never creates it.
template <class T> T* existing() { return slot<T>().data(); }

// Destroys the window; the next reference creates it afresh. Deletion waits for the event
// loop because the window may be unloading itself from one of its own handlers.
template <class T> void unload() {
    QPointer<T>& form = slot<T>();
    if (!form)
        return;
    form->hide();
    form->deleteLater();
    form = nullptr;
}

[[nodiscard]] inline float Left(const QWidget& w) { return Twips::fromPixels(w.frameGeometry().x()); }
[[nodiscard]] inline float Top(const QWidget& w) { return Twips::fromPixels(w.frameGeometry().y()); }
[[nodiscard]] inline float Width(const QWidget& w) {
    return Twips::fromPixels(w.frameGeometry().width());
}
[[nodiscard]] inline float Height(const QWidget& w) {
    return Twips::fromPixels(w.frameGeometry().height());
}

// Sets Left and Top of the outer frame together.
inline void Move(QWidget& w, double left, double top) {
    w.move(Twips::toPixels(left), Twips::toPixels(top));
}

[[nodiscard]] inline float ScreenWidth() {
    return Twips::fromPixels(QGuiApplication::primaryScreen()->geometry().width());
}
[[nodiscard]] inline float ScreenHeight() {
    return Twips::fromPixels(QGuiApplication::primaryScreen()->geometry().height());
}

// Centres the window on the screen with one Move, from its outer size.
inline void centre(QWidget& w) {
    Move(w, (ScreenWidth() - Width(w)) / 2, (ScreenHeight() - Height(w)) / 2);
}

// Sets the client-area size of a fixed window from its design size in twips.
inline void setFixedClientSize(QWidget& w, double width, double height) {
    w.setFixedSize(Twips::size(width, height));
}

} // namespace Forms
