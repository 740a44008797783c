#pragma once

#include <QString>

#include <functional>

class QWidget;

// Every file dialog of the program goes through here, so that tests can answer it instead of
// blocking on it.
namespace FileDialog {

using Handler =
    std::function<QString(QWidget* parent, const QString& caption, const QString& suggested)>;

// The file the user chose to save to, suggested first; empty when the user cancelled.
[[nodiscard]] QString saveFileName(QWidget* parent, const QString& caption,
                                   const QString& suggested);

// Replaces the real dialog; an empty handler restores it.
void setHandler(Handler handler);

} // namespace FileDialog
