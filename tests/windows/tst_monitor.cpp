/*
 * Drives the line monitor through its window, its log and its text capture, with pseudo-terminals
 * at the far ends of the ports. The log is reached through modMonitorCalls and not through the
 * window, so it can be filled before a window exists and is reset around each test. For the
 * capture, the settings dialog supplies the port choice, the main window's menu opens and closes
 * the ports, and the relayed bytes end up as rows that the window shows and the file must repeat.
 */
#include "support/MainWindowFixture.h"
#include "support/PortMapping.h"
#include "support/PtyPair.h"

#include "windows/frmMain.h"
#include "windows/frmMonitor.h"
#include "windows/frmOptions.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/MonitorView.h"
#include "windows/toolkit/Program.h"

#include "serial/modCommPortCalls.h"
#include "serial/modMonitorCalls.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_Monitor : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_window.setUp();
        modMonitorCalls::Reset();
    }
    void cleanup() {
        m_window.tearDown<frmMonitor, frmOptions>();
        modMonitorCalls::Reset();
    }

    // The new item follows the Communications menu's own, on a key no other item uses.
    void menuItemOpensTheMonitor() {
        QAction* item = m_window.main->menuItem(QStringLiteral("menComm_Monitor"));
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("Line Monitor..."));
        QCOMPARE(item->shortcut(), QKeySequence(Qt::Key_F8));
        QVERIFY(m_window.shortcutIsOwn(item));
        const QList<QAction*> menus = m_window.main->menuBar()->actions();
        QStringList accessKeys;
        for (QAction* menu : menus)
            accessKeys << QKeySequence::mnemonic(menu->text()).toString();
        QVERIFY(!accessKeys.contains(QKeySequence(Qt::Key_F8).toString()));
        item->trigger();
        // existing() leaves a missing form missing, whereas instance() would build one and hide a
        // menu action that opened nothing.
        QVERIFY(Forms::existing<frmMonitor>() && Forms::existing<frmMonitor>()->isVisible());
    }

    void everyControlHasAName() {
        frmMonitor& monitor = Forms::instance<frmMonitor>();
        for (QWidget* control :
             monitor.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // isVisibleTo() asks whether the control would show with its window, so the check
            // works although the monitor itself is not shown here.
            if (!control->isVisibleTo(&monitor) || control->focusPolicy() == Qt::NoFocus)
                continue;
            QVERIFY2(!spokenName(control).isEmpty(), qPrintable(control->objectName()));
        }
    }

    // Only the rows on screen are painted, at the end and after scrolling back.
    void paintsOnlyTheRowsOnScreen() {
        MonitorLog& log = modMonitorCalls::LineMonitor();
        // The log is filled before the window is created, so the view has to take up rows it was
        // never told about one by one.
        for (int i = 0; i < 100000; ++i)
            log.append(1 + i % 2, MonitorLog::Kind::Received, MonitorLog::Origin::None,
                       QByteArray(40, char(i)), {i * 1000LL, i * 1000LL});
        frmMonitor& monitor = Forms::instance<frmMonitor>();
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));
        MonitorView* view = monitor.txtMonitor();
        view->viewport()->repaint();
        const auto [first, end] = view->lastPaintedRows();
        QCOMPARE(end, log.rowCount());
        // The range is half open, and the extra row allows for one cut off at the edge: 405 pixels
        // at 20 a row give 405 / 20 + 1 = 21.
        QVERIFY(end - first <= view->viewport()->height() / view->rowHeight() + 1);
        view->scrollToRow(1000);
        view->viewport()->repaint();
        QCOMPARE(view->lastPaintedRows().first, 1000);
        // A user who scrolled back stays where he reads.
        log.append(1, MonitorLog::Kind::Sent, MonitorLog::Origin::Send, "x",
                   {1LL << 40, 1LL << 40});
        QCOMPARE(view->visibleRows().first, 1000);
    }

    // The text capture writes exactly what the window shows, in each form of stamps.
    void textCaptureEqualsTheWindow_data() {
        QTest::addColumn<int>("form");
        QTest::newRow("local time") << 0;
        QTest::newRow("since previous record") << 1;
        QTest::newRow("since capture began") << 2;
    }
    void textCaptureEqualsTheWindow() {
        QFETCH(int, form);
        QTemporaryDir dir;
        frmMonitor& monitor = Forms::instance<frmMonitor>();
        monitor.cboStampForm()->setCurrentIndex(form);
        const QString path = dir.filePath(QStringLiteral("monitor.txt"));
        QVERIFY(modMonitorCalls::StartCapture(path));
        // These are option indexes: COM 1, 9600, eight data bits, no parity, one stop bit,
        // replicated to COM 2, no flow control.
        Forms::instance<frmOptions>().setSelection({0, 5, 1, 0, 0, 2, 0, 0});
        modCommPortCalls::ApplyPortSettings();
        m_window.main->menuItem(QStringLiteral("menComm_Open"))->trigger();
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        QVERIFY(m_window.device->writeAll(all));
        // Waiting for all 256 bytes before the answer is written keeps the two directions apart in
        // the log.
        QCOMPARE(arrived(*m_window.passDevice, 256), all);
        QVERIFY(m_window.passDevice->writeAll("OK\r\n"));
        QCOMPARE(arrived(*m_window.device, 4), QByteArray("OK\r\n"));
        m_window.main->menuItem(QStringLiteral("menComm_Close"))->trigger();
        // The capture stops after the ports have closed, so rows that closing adds are still
        // captured, and before the file is read.
        modMonitorCalls::StopCapture();
        QVERIFY(m_window.boxes.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString captured = QString::fromUtf8(file.readAll());
        QCOMPARE(captured, monitor.txtMonitor()->text());
        QVERIFY(captured.contains(QStringLiteral("COM2 out relay")));
        // The relayed data holds the byte 0x0A twice, once in each direction, so the counts agree
        // only if data bytes do not break a row.
        QCOMPARE(captured.count(u'\n'), modMonitorCalls::LineMonitor().rowCount());
    }

    void settingsReachTheMonitor() {
        frmMonitor& monitor = Forms::instance<frmMonitor>();
        monitor.cboGapUnit()->setCurrentIndex(1);
        QCOMPARE(modMonitorCalls::LineMonitor().gap(),
                 (MonitorLog::Gap{MonitorLog::Gap::Unit::Characters, 3.5}));
        monitor.cboGapUnit()->setCurrentIndex(0);
        // The number is entered after the unit is back at index 0, where the log holds it times
        // 1000: 250 becomes 250000.
        monitor.txtGap()->setValue(250);
        QCOMPARE(modMonitorCalls::LineMonitor().gap().value, 250000.0);
        monitor.txtEndByte()->setText(QStringLiteral("0d"));
        // The text is hexadecimal, 0d being 13, and has no effect until the box is checked.
        QCOMPARE(modMonitorCalls::LineMonitor().endByte(), std::nullopt);
        monitor.chkEndByte()->setChecked(true);
        QCOMPARE(modMonitorCalls::LineMonitor().endByte(), std::optional<quint8>(0x0D));
    }

private:
    // Gives up after 5000 waits of a millisecond and returns what has come, so a timeout shows as
    // a failed comparison. The result can exceed count, which exposes surplus bytes too.
    QByteArray arrived(PtyPair& farEnd, qsizetype count) {
        QByteArray got;
        for (int i = 0; i < 5000 && got.size() < count; ++i) {
            QTest::qWait(1);
            got += farEnd.readAvailable(0);
        }
        return got;
    }

    MainWindowFixture m_window;
};

QTEST_MAIN(tst_Monitor)
#include "tst_monitor.moc"
