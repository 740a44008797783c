/*
 * Checks application-wide Qt set-up: whether Qt's own file dialog leaves files in the home folder,
 * and whether Qt's standard button texts follow the default locale while the program's captions do
 * not. HOME is first pointed at a temporary folder, so the dialog's settings land where the test
 * can list them. The dialog is used once before storeNothing and once after, so the empty result
 * is compared with a run that did write.
 */
#include "windows/frmAbout.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/QtSetup.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

// Every file under the folder, as paths relative to it.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    // Hidden is needed to descend into dot folders such as .config; without it a written file
    // would go unseen.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    return files;
}

// Uses Qt's own file dialog as Save As does: shown, moved to a folder, then closed and gone.
void useFileDialog(const QString& folder) {
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Save As"), folder);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->show();
    QCoreApplication::processEvents();
    dialog->setDirectory(QDir::tempPath());
    dialog->reject();
    // QFileDialog saves its history in its destructor, so a direct delete makes any file exist
    // before the caller looks.
    delete dialog;
}

} // namespace

class tst_QtSetup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("Quillon"));
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // QSettings prefers XDG_CONFIG_HOME to HOME/.config, so a value left set would send the
        // file outside m_home.
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Qt's dialog writes its history under HOME unless told otherwise; told, it writes nothing.
    void fileDialogWritesNothing() {
        useFileDialog(m_home.path());
        const QString written = m_home.filePath(QStringLiteral(".config/QtProject.conf"));
        QVERIFY2(QFileInfo::exists(written), qPrintable(filesUnder(m_home.path()).join(u' ')));
        // Clears the first run's file, so anything listed below was written after storeNothing.
        QVERIFY(QDir(m_home.filePath(QStringLiteral(".config"))).removeRecursively());

        QtSetup::storeNothing();
        useFileDialog(m_home.path());
        QCOMPARE(filesUnder(m_home.path()), QStringList());
        QVERIFY(!QFileInfo::exists(QtSetup::unwritableSettingsFolder()));
    }

    // Qt's own buttons follow the language; Quillon's captions stay as they are.
    void qtTextsInTheUsersLanguage() {
        QLocale::setDefault(QLocale(QLocale::C));
        QCOMPARE(QtSetup::loadQtTranslations(*qApp), QString());
        QCOMPARE(
            QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
            QStringLiteral("Cancel"));

        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The returned path shows which file was chosen: de_DE ends up at the plain language file,
        // qtbase_de.qm.
        const QString loaded = QtSetup::loadQtTranslations(*qApp);
        QVERIFY2(loaded.endsWith(QStringLiteral("/qtbase_de.qm")), qPrintable(loaded));
        QCOMPARE(
            QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
            QStringLiteral("Abbrechen"));
        frmAbout& about = Forms::instance<frmAbout>();
        QCOMPARE(about.windowTitle(), QStringLiteral("About Quillon"));
        QCOMPARE(about.findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->text(),
                 QStringLiteral("&System Info..."));
        QCOMPARE(about.findChild<QPushButton*>(QStringLiteral("cmdOK"))->text(),
                 QStringLiteral("OK"));
        Forms::unload<frmAbout>();

        // French must win although German was loaded earlier in the same application.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        QVERIFY(QtSetup::loadQtTranslations(*qApp).endsWith(QStringLiteral("/qtbase_fr.qm")));
        QCOMPARE(
            QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
            QStringLiteral("Annuler"));
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(tst_QtSetup)
#include "tst_qtsetup.moc"
