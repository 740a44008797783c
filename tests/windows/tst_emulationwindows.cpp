/*
 * Drives the answer rule, send list and send file windows the way a user would, by triggering menu
 * items, filling fields and clicking buttons, and then compares what the windows show with what
 * modEmulationCalls holds. The fixture supplies the main window, a device that receives the sent
 * bytes and a record of the message boxes raised. Rules and send entries are kept in
 * modEmulationCalls, outside the windows, so they are reset before and after each test.
 */
#include "support/MainWindowFixture.h"
#include "support/PortMapping.h"
#include "support/PtyPair.h"

#include "windows/frmAnswerRules.h"
#include "windows/frmMain.h"
#include "windows/frmSendFile.h"
#include "windows/frmSendList.h"
#include "windows/toolkit/FileDialog.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Program.h"

#include "serial/modCommPortCalls.h"
#include "serial/modEmulationCalls.h"
#include "serial/modGlobalVars.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_EmulationWindows : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_window.setUp();
        modEmulationCalls::Reset();
    }
    void cleanup() {
        // Names the windows this class may have opened, so the fixture can take them down along
        // with the main one.
        m_window.tearDown<frmAnswerRules, frmSendList, frmSendFile>();
        modEmulationCalls::Reset();
    }

    // The items follow Line Monitor on the Communications menu, on keys no other item uses.
    void menuItems_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<QString>("title");
        QTest::newRow("rules") << "menComm_AnswerRules"
                               << "Answer Rules..." << QKeySequence(Qt::Key_F6) << "Answer Rules";
        QTest::newRow("list") << "menComm_SendList"
                              << "Send List..." << QKeySequence(Qt::Key_F5) << "Send List";
        QTest::newRow("file") << "menComm_SendFile"
                              << "Send File..." << QKeySequence() << "Send File";
    }
    void menuItems() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QKeySequence, shortcut);
        QFETCH(QString, title);
        QAction* item = m_window.main->menuItem(name);
        QVERIFY(item);
        QCOMPARE(item->text(), caption);
        QCOMPARE(item->shortcut(), shortcut);
        // Send File has no shortcut, and an empty sequence has nothing to collide with, so its row
        // skips this check.
        if (!shortcut.isEmpty())
            QVERIFY(m_window.shortcutIsOwn(item));
        item->trigger();
        QWidget* shown = nullptr;
        // The window is looked up by its title among those on screen, which checks that the item
        // opened something and that it opened the right thing.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->windowTitle() == title)
                shown = window;
        QVERIFY(shown);
        // Every control a screen reader can reach has a name to read.
        for (QWidget* control : shown->findChildren<QWidget*>()) {
            // Spin boxes and editable combo boxes hold a line edit of their own. That inner
            // control is passed over because its parent is the one that carries the name. An
            // accessibleName is empty unless it has been set, so a forgotten one shows up here.
            if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
                qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QTableWidget*>(control))
                if (!qobject_cast<QAbstractSpinBox*>(control->parentWidget()) &&
                    !qobject_cast<QComboBox*>(control->parentWidget()))
                    QVERIFY2(!control->accessibleName().isEmpty(),
                             qPrintable(control->objectName()));
            // Buttons go through spokenName instead, and a failure reports the object name of the
            // control.
            if (auto* button = qobject_cast<QPushButton*>(control))
                QVERIFY2(!spokenName(button).isEmpty(), qPrintable(control->objectName()));
        }
    }

    void ruleWrittenInTheFieldsIsUsed() {
        frmAnswerRules& form = Forms::instance<frmAnswerRules>();
        form.field(QStringLiteral("txtName"))->setText(QStringLiteral("read"));
        form.field(QStringLiteral("txtPattern"))->setText(QStringLiteral("hex: 01 03 ?? ??"));
        form.field(QStringLiteral("txtAnswer"))->setText(QStringLiteral("hex: 06 {crc16modbus}"));
        QTest::mouseClick(form.button(QStringLiteral("cmdAddRule")), Qt::LeftButton);
        // This copy is kept for comparison after the refused attempt further down. The pattern
        // must come back exactly as typed, wildcards included.
        const std::vector<AnswerRule> rules = modEmulationCalls::Rules()->rules();
        QCOMPARE(rules.size(), 1u);
        QCOMPARE(rules.front().pattern, QStringLiteral("hex: 01 03 ?? ??"));
        QCOMPARE(form.grdRules()->rowCount(), 1);
        // A rule that cannot be read is refused with its reason; the list stays.
        form.field(QStringLiteral("txtAnswer"))->setText(QStringLiteral("??"));
        QTest::mouseClick(form.button(QStringLiteral("cmdAddRule")), Qt::LeftButton);
        QCOMPARE(m_window.boxes.size(), 1);
        QVERIFY2(m_window.boxes.front().contains(QStringLiteral("Rule 2")),
                 qPrintable(m_window.boxes.front()));
        QCOMPARE(modEmulationCalls::Rules()->rules(), rules);
        // The enable box switches the rule without touching the rest.
        form.grdRules()->item(0, 0)->setCheckState(Qt::Unchecked);
        QVERIFY(!modEmulationCalls::Rules()->rules().front().enabled);
    }

    void sendListSendsAndSaves() {
        // The add button takes its entry from the string waiting to be sent, so that string has to
        // be filled first.
        modCommPortCalls::AddToStringToSend("AT\r");
        frmSendList& form = Forms::instance<frmSendList>();
        QTest::mouseClick(form.button(QStringLiteral("cmdAddSendString")), Qt::LeftButton);
        QCOMPARE(form.grdSendList()->rowCount(), 1);
        // The ports must be open before the send button is clicked, or the bytes have nowhere to
        // go.
        modCommPortCalls::OpenPorts();
        // The last column of the row holds a button as a cell widget; the cast gives null if
        // something else is there.
        auto* send = qobject_cast<QPushButton*>(form.grdSendList()->cellWidget(0, 6));
        QVERIFY(send);
        QTest::mouseClick(send, Qt::LeftButton);
        // Three bytes are expected: A, T and a single carriage return.
        QCOMPARE(m_window.device->readExactly(3), QByteArray("AT\r"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.sends"));
        // Stands in for the dialog and returns the same path to the save and the load button, so
        // the file just written is the one read back.
        FileDialog::setHandler([&](QWidget*, const QString&, const QString&, const QStringList&,
                                   QString*) { return path; });
        QTest::mouseClick(form.button(QStringLiteral("cmdSaveList")), Qt::LeftButton);
        QVERIFY(QFile::exists(path));
        // Empties the list first, so that the row found after loading must have come from the
        // file.
        modEmulationCalls::RemoveEntry(0);
        QTest::mouseClick(form.button(QStringLiteral("cmdLoadList")), Qt::LeftButton);
        QCOMPARE(form.grdSendList()->rowCount(), 1);
        // The entry keeps the carriage return as the four characters \x0D, not as a raw byte, and
        // that spelling has to survive saving and loading.
        QCOMPARE(modEmulationCalls::SendList().front().bytes, QStringLiteral("AT\\x0D"));
    }

private:
    MainWindowFixture m_window;
};

QTEST_MAIN(tst_EmulationWindows)
#include "tst_emulationwindows.moc"
