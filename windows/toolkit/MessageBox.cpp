#include "windows/toolkit/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace MessageBox {

namespace {
Handler& handler() {
    static Handler current;
    return current;
}
} // namespace

void show(const QString& text, const QString& title, const QString& informative) {
    const QString shownTitle = title.isEmpty() ? QApplication::applicationName() : title;
    if (handler()) {
        handler()(text, shownTitle, informative);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, shownTitle, text, QMessageBox::Ok);
    box.setInformativeText(informative);
    // Some desktop themes put a picture on dialog buttons; these boxes show none.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.exec();
}

void setHandler(Handler replacement) {
    handler() = std::move(replacement);
}

} // namespace MessageBox
