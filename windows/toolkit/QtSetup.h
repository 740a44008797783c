#pragma once

#include <QString>

class QCoreApplication;

// What Qt itself does on the program's behalf, set once when the application exists.
namespace QtSetup {

// Qt's own texts (the buttons and labels of its file dialog and message boxes) in the user's
// language, from Qt's translations (qtbase_*.qm); Quillon's own texts are not translated.
// Returns the file loaded, empty when there is none for the language.
QString loadQtTranslations(QCoreApplication& application);

// Qt's file and colour dialogs keep their history and places in ~/.config/QtProject.conf;
// Quillon stores nothing between runs, so Qt's user settings go to a place that cannot be
// written (reading there finds nothing).
void storeNothing();

// Where storeNothing sends Qt's user settings.
[[nodiscard]] QString unwritableSettingsFolder();

} // namespace QtSetup
