/*
 * Drives the Line Signals window and the settings dialog's free baud rate through the real main
 * window, with a fake line in place of a serial device. The fake feeds modem inputs in and records
 * the control changes that come out as text, such as "dtr 0". The window catches up with the port
 * over time, so many checks wait with QTRY instead of comparing at once. The link maker must be
 * set before the ports are opened, and cleanup() closes the ports before it takes the maker away.
 */
#include "support/FakeLink.h"
#include "support/MainWindowFixture.h"
#include "support/PortMapping.h"
#include "windows/frmLineSignals.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LedShape.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Program.h"
#include "windows/toolkit/Twips.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

// The Line Signals window over a port whose lines the test drives, and the settings dialog's
// row for any rate.
class tst_LineSignals : public QObject {
    Q_OBJECT

private:
    // The LED indices follow the inputs: 0 is CTS, 2 is DCD and 3 is RI. Lit means exactly this
    // green; a dim LED has another colour.
    bool lit(int led) {
        return Forms::instance<frmLineSignals>().port(0).leds[std::size_t(led)]->backColor() ==
               Colours::fromBgr(0x0000FF00);
    }
    // The maker has to be in place before OpenPorts(), which opens through it. A failed QVERIFY
    // leaves just this helper, and the calling test carries on after recording the failure.
    void openOnFake() {
        modGlobalVars::MSComm1->setLinkMaker(m_line.maker());
        modCommPortCalls::OpenPorts();
        QVERIFY(modGlobalVars::MSComm1->PortOpen());
    }

private slots:
    void init() {
        m_window.setUp();
        modMonitorCalls::Reset();
    }
    void cleanup() {
        modCommPortCalls::ClosePorts();
        modGlobalVars::MSComm1->setLinkMaker({});
        m_window.tearDown<frmLineSignals, frmOptions>();
        modMonitorCalls::Reset();
    }

    // Right after "Line Monitor...", on a key no other item uses.
    void menuItemOpensTheWindow() {
        QAction* item = m_window.main->menuItem(QStringLiteral("menComm_LineSignals"));
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("Line Signals..."));
        QCOMPARE(item->shortcut(), QKeySequence(Qt::Key_F7));
        QVERIFY(m_window.shortcutIsOwn(item));
        // Right after the monitor's item in its menu.
        const QList<QAction*> menuItems =
            item->associatedObjects().isEmpty()
                ? QList<QAction*>()
                : qobject_cast<QWidget*>(item->associatedObjects().first())->actions();
        // indexOf() gives -1 for a missing item, so the check for more than 0 also guards the
        // access to at - 1.
        const qsizetype at = menuItems.indexOf(item);
        QVERIFY(at > 0);
        QCOMPARE(menuItems[at - 1]->objectName(), QStringLiteral("menComm_Monitor"));
        item->trigger();
        QVERIFY(Forms::existing<frmLineSignals>() &&
                Forms::existing<frmLineSignals>()->isVisible());
    }

    void everyControlHasAName() {
        frmLineSignals& window = Forms::instance<frmLineSignals>();
        for (QWidget* control : window.findChildren<QWidget*>()) {
            // Controls that cannot take the focus are skipped, except the LEDs: they show state,
            // so they need a name although nobody can tab to them.
            if (control->focusPolicy() == Qt::NoFocus && !qobject_cast<LedShape*>(control))
                continue;
            // A box's popup list is a window of its own, named by its box.
            if (control->window() != &window)
                continue;
            // The edit inside a box is named by its box.
            if (qobject_cast<QLineEdit*>(control) && !control->parent()->objectName().isEmpty())
                continue;
            QVERIFY2(!spokenName(control).isEmpty(), control->metaObject()->className());
        }
    }

    // The LEDs follow the inputs; RI stays lit long enough to be seen.
    void ledsFollowTheInputs() {
        openOnFake();
        frmLineSignals& window = Forms::instance<frmLineSignals>();
        window.show();
        ModemLines lines;
        lines.cts = true;
        lines.dcd = true;
        m_line.driveInputs(lines);
        QTRY_VERIFY(lit(0) && lit(2));
        QVERIFY(!lit(1) && !lit(3));
        ModemLines ring;
        ring.ri = true;
        // The ring is over before the window is given time to react, so the LED can light only if
        // the short pulse is remembered. The new set of lines also drops CTS and DCD.
        m_line.driveInputs(ring);
        m_line.driveInputs({});
        QTRY_VERIFY(lit(3));
        // Half the hold time later the LED must still be lit; it then gets up to twice the hold
        // time to go out.
        QTest::qWait(frmLineSignals::ringHoldMs / 2);
        QVERIFY(lit(3));
        QTRY_VERIFY_WITH_TIMEOUT(!lit(3), 2 * frmLineSignals::ringHoldMs);
        QVERIFY(!lit(0));
    }

    // The switches drive the port's lines; under RTS/CTS the RTS switch says why it is off.
    void switchesDriveTheLines() {
        openOnFake();
        frmLineSignals& window = Forms::instance<frmLineSignals>();
        window.show();
        // The switch has to show the open port's DTR first, because click() toggles it: from
        // checked, the click lowers the line.
        QTRY_VERIFY(window.port(0).chkDtr->isChecked());
        window.port(0).chkDtr->click();
        window.port(0).cmdSendBreak->click();
        QTRY_VERIFY(m_line.controls().contains(QStringLiteral("dtr 0")));
        QTRY_VERIFY(m_line.controls().contains(QStringLiteral("break 0")));
        QVERIFY(window.port(0).lblRtsReason->text().isEmpty());
        QVERIFY(window.port(0).chkRts->isEnabled());
        modCommPortCalls::ClosePorts();
        // Changed while the port is closed, so the next open uses it. With the flow control in
        // charge of RTS, both the switch and the pulse button are disabled.
        modGlobalVars::MSComm1->setHandshaking(2);
        modCommPortCalls::OpenPorts();
        QTRY_VERIFY(!window.port(0).chkRts->isEnabled());
        QCOMPARE(window.port(0).lblRtsReason->text(),
                 QStringLiteral("RTS follows the RTS/CTS flow control"));
        QVERIFY(!window.port(0).cmdPulseRts->isEnabled());
        QVERIFY(m_window.boxes.isEmpty());
    }

    // The choice at open in the window reaches the next open.
    void choiceAtOpen() {
        frmLineSignals& window = Forms::instance<frmLineSignals>();
        window.port(0).cboDtrAtOpen->setCurrentIndex(int(LineAtOpen::Lower));
        // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so the
        // test emits it itself.
        emit window.port(0).cboDtrAtOpen->activated(int(LineAtOpen::Lower));
        window.port(0).cboRtsAtOpen->setCurrentIndex(int(LineAtOpen::Keep));
        emit window.port(0).cboRtsAtOpen->activated(int(LineAtOpen::Keep));
        openOnFake();
        QVERIFY(m_line.controls().contains(QStringLiteral("open dtr Lower rts Keep")));
    }

    // The eleventh row: any rate, applied, in the status line and the Settings text.
    void otherBaudRateApplied() {
        frmOptions& dialog = Forms::instance<frmOptions>();
        QCOMPARE(dialog.optSelectBaudRate(9)->text(), QStringLiteral("115200"));
        // Row 10 follows the last fixed rate, 115200 in row 9. Its top of 3840 twips is 256
        // pixels.
        QCOMPARE(dialog.optSelectBaudRate(10)->geometry().top(), Twips::toPixels(3840));
        dialog.cboOtherBaudRate()->setCurrentText(QStringLiteral("500000"));
        // Entering a rate is enough to select the row; the radio button itself is not clicked.
        QVERIFY(dialog.optSelectBaudRate(10)->isChecked());
        dialog.cmdApply()->click();
        QCOMPARE(modGlobalVars::MSComm1->Settings(), QStringLiteral("500000,N,8,1"));
        QCOMPARE(modGlobalVars::PortConfiguration.BaudRate, QStringLiteral("500000"));
        Forms::unload<frmOptions>();
        // Shown again from the configuration.
        frmOptions& again = Forms::instance<frmOptions>();
        QVERIFY(again.optSelectBaudRate(10)->isChecked());
        QCOMPARE(again.cboOtherBaudRate()->currentText(), QStringLiteral("500000"));
        // Row 5 is 9600. Picking a fixed rate again must replace the free one in the port's
        // settings.
        again.optSelectBaudRate(5)->click();
        again.cmdApply()->click();
        QCOMPARE(modGlobalVars::MSComm1->Settings(), QStringLiteral("9600,N,8,1"));
    }

private:
    MainWindowFixture m_window;
    FakeLine m_line;
};

QTEST_MAIN(tst_LineSignals)
#include "tst_linesignals.moc"
