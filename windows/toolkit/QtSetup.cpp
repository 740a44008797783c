/*
 * Adjusts two process-wide Qt services: the translator for Qt's own texts and the folder for
 * user-scope settings.
 */
#include "windows/toolkit/QtSetup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

namespace QtSetup {

QString loadQtTranslations(QCoreApplication& application) {
    // The application owns the translator, which must outlive its installation; one that fails to
    // load is deleted at once.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return {};
    }
    QCoreApplication::installTranslator(translator);
    return translator->filePath();
}

QString unwritableSettingsFolder() {
    // A folder inside a character device can never be made, not even by root.
    return QStringLiteral("/dev/null/quillon-stores-nothing");
}

void storeNothing() {
    // setPath leaves existing QSettings objects as they are, so this must run before Qt creates
    // its own.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, unwritableSettingsFolder());
}

} // namespace QtSetup
