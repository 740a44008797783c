#pragma once

#include "windows/toolkit/Twips.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>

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
template <class T> T* existing() {
    return slot<T>().data();
}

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

// The frame that the window manager puts around the window, once it has told; none before it
// has framed the window. A window it has framed keeps its frame while hidden.
[[nodiscard]] QMargins frameMargins(const QWidget& w);
// The outer frame in pixels: the client area and the frame around it.
[[nodiscard]] QRect frameGeometry(const QWidget& w);

[[nodiscard]] inline float Left(const QWidget& w) {
    return Twips::fromPixels(frameGeometry(w).x());
}
[[nodiscard]] inline float Top(const QWidget& w) {
    return Twips::fromPixels(frameGeometry(w).y());
}
[[nodiscard]] inline float Width(const QWidget& w) {
    return Twips::fromPixels(frameGeometry(w).width());
}
[[nodiscard]] inline float Height(const QWidget& w) {
    return Twips::fromPixels(frameGeometry(w).height());
}

// Sets Left and Top of the outer frame together.
void Move(QWidget& w, double left, double top);

// The window refuses to close: it has no close box, but a window manager may draw one all the
// same. The program only ever hides such a window.
void refuseClose(QWidget& w);

// Shows the window and hides it again at once, without putting it on the screen: a window
// manager that saw it for an instant would report its place later, over the place it was
// docked to meanwhile.
void showAndHide(QWidget& w);

// Runs place once, as soon as the window manager has framed the window: its frame arrives only
// after the window is mapped, so a place worked out before from the client size alone is off
// by the frame. Nothing runs where windows have no frame.
void whenFramed(QWidget& w, std::function<void()> place);

[[nodiscard]] inline float ScreenWidth() {
    return Twips::fromPixels(QGuiApplication::primaryScreen()->geometry().width());
}
[[nodiscard]] inline float ScreenHeight() {
    return Twips::fromPixels(QGuiApplication::primaryScreen()->geometry().height());
}

// Stands the window offset twips right of and below the anchor's corner (the screen's without
// one), as far as the screen allows, and once more when the window manager has framed it, so
// that both title bars show.
void cascade(QWidget& w, const QWidget* anchor, double offset);

// Centres the window on the screen with one Move, from its outer size.
inline void centre(QWidget& w) {
    Move(w, (ScreenWidth() - Width(w)) / 2, (ScreenHeight() - Height(w)) / 2);
}

// Sets the client-area size of a fixed window from its design size in twips.
inline void setFixedClientSize(QWidget& w, double width, double height) {
    w.setFixedSize(Twips::size(width, height));
}

} // namespace Forms
