#include "windows/toolkit/FileDialog.h"

#include <QFileDialog>

namespace FileDialog {

namespace {
Handler& handler() {
    static Handler current;
    return current;
}
} // namespace

QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested) {
    if (handler())
        return handler()(parent, caption, suggested);
    return QFileDialog::getSaveFileName(parent, caption, suggested);
}

void setHandler(Handler replacement) {
    handler() = std::move(replacement);
}

} // namespace FileDialog
