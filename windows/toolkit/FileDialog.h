#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Every file dialog of the program goes through here, so that tests can answer it instead of
// blocking on it.
namespace FileDialog {

// forms are the dialog's file types ("Hex dump (*.txt)"); chosenForm holds the one shown
// first and, once the dialog closes, the one the user picked.
using Handler =
    std::function<QString(QWidget* parent, const QString& caption, const QString& suggested,
                          const QStringList& forms, QString* chosenForm)>;

// The file the user chose to save to, suggested first; empty when the user cancelled.
[[nodiscard]] QString saveFileName(QWidget* parent, const QString& caption,
                                   const QString& suggested, const QStringList& forms = {},
                                   QString* chosenForm = nullptr);

// The file the user chose to open, suggested first; empty when the user cancelled. The same
// handler answers it.
[[nodiscard]] QString openFileName(QWidget* parent, const QString& caption,
                                   const QString& suggested, const QStringList& forms = {});

// Replaces the real dialog; an empty handler restores it.
void setHandler(Handler handler);

} // namespace FileDialog
