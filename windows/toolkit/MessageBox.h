#pragma once

#include <QString>

#include <functional>

// Every message box of the program goes through here, so that tests can record the boxes
// instead of blocking on them.
namespace MessageBox {

using Handler =
    std::function<void(const QString& text, const QString& title, const QString& informative)>;

// A modal box with one OK button and no icon; an empty title shows the application title.
void show(const QString& text, const QString& title = {}, const QString& informative = {});

// Replaces the real box; an empty handler restores it.
void setHandler(Handler handler);

} // namespace MessageBox
