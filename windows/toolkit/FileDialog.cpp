/*
 * Asks for a file name through the installed handler if there is one, and otherwise through Qt's
 * own dialog.
 */
#include "windows/toolkit/FileDialog.h"

#include <QFileDialog>

namespace FileDialog {

namespace {
// One handler shared by both functions, created on first use and returned by reference so that
// setHandler() can assign to it.
Handler& handler() {
    static Handler current;
    return current;
}
} // namespace

QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                     const QStringList& forms, QString* chosenForm) {
    if (handler())
        return handler()(parent, caption, suggested, forms, chosenForm);
    return QFileDialog::getSaveFileName(parent, caption, suggested, forms.join(u";;"), chosenForm);
}

QString openFileName(QWidget* parent, const QString& caption, const QString& suggested,
                     const QStringList& forms) {
    // A handler must accept a null chosenForm, which opening always passes and saving passes by
    // default.
    if (handler())
        return handler()(parent, caption, suggested, forms, nullptr);
    return QFileDialog::getOpenFileName(parent, caption, suggested, forms.join(u";;"));
}

void setHandler(Handler replacement) {
    handler() = std::move(replacement);
}

} // namespace FileDialog
