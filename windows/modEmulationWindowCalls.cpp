/*
 * Opens the answer rules, send list and send file windows, and runs the file dialogs that go with
 * them. Each file procedure asks FileDialog for a path and stops on an empty one, which means the
 * user cancelled. Otherwise the path goes to modEmulationCalls, or to the send file window, and a
 * successful load is followed by a refresh of the window that displays the data.
 */
#include "windows/modEmulationWindowCalls.h"

#include "windows/frmAnswerRules.h"
#include "windows/frmSendFile.h"
#include "windows/frmSendList.h"
#include "windows/toolkit/FileDialog.h"
#include "windows/toolkit/Forms.h"

#include "serial/modEmulationCalls.h"

#include <QDir>

namespace modEmulationWindowCalls {

namespace {

// FileDialog joins these with ";;" for Qt, and the first entry is the one preselected.
const QStringList RuleForms = {QStringLiteral("Answer rules (*.rules)"),
                               QStringLiteral("All files (*)")};
const QStringList ListForms = {QStringLiteral("Send lists (*.sends)"),
                               QStringLiteral("All files (*)")};

// Serves first use and later calls alike: a window that is already open but covered comes to the
// front with the keyboard focus.
template <class T> void showForm() {
    T& form = Forms::instance<T>();
    form.show();
    form.raise();
    form.activateWindow();
}

} // namespace

void ShowAnswerRules() {
    showForm<frmAnswerRules>();
}

void ShowSendList() {
    showForm<frmSendList>();
}

void ShowSendFile() {
    showForm<frmSendFile>();
}

void LoadRules(QWidget& parent) {
    const QString path = FileDialog::openFileName(&parent, QStringLiteral("Load Answer Rules"),
                                                  QDir::homePath(), RuleForms);
    // A failed load leaves the window as it was. existing() is used rather than instance(), so
    // that loading does not create a window just to refresh it.
    if (!path.isEmpty() && modEmulationCalls::LoadRules(path))
        if (frmAnswerRules* form = Forms::existing<frmAnswerRules>())
            form->refresh();
}

void SaveRules(QWidget& parent) {
    const QString path =
        FileDialog::saveFileName(&parent, QStringLiteral("Save Answer Rules"),
                                 QDir::home().filePath(QStringLiteral("answers.rules")), RuleForms);
    if (!path.isEmpty())
        modEmulationCalls::SaveRules(path);
}

void LoadSendList(QWidget& parent) {
    const QString path = FileDialog::openFileName(&parent, QStringLiteral("Load Send List"),
                                                  QDir::homePath(), ListForms);
    if (!path.isEmpty() && modEmulationCalls::LoadSendList(path))
        if (frmSendList* form = Forms::existing<frmSendList>())
            form->refresh();
}

void SaveSendList(QWidget& parent) {
    const QString path =
        FileDialog::saveFileName(&parent, QStringLiteral("Save Send List"),
                                 QDir::home().filePath(QStringLiteral("list.sends")), ListForms);
    if (!path.isEmpty())
        modEmulationCalls::SaveSendList(path);
}

// No file types are passed, so the dialog lists all files. This procedure just hands the path on;
// without a send file window the choice is dropped.
void ChooseFileToSend(QWidget& parent) {
    const QString path =
        FileDialog::openFileName(&parent, QStringLiteral("Send File"), QDir::homePath());
    if (!path.isEmpty())
        if (frmSendFile* form = Forms::existing<frmSendFile>())
            form->setPath(path);
}

} // namespace modEmulationWindowCalls
