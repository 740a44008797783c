/*
 * Checks that the splash is on screen during one 5000 millisecond sleep and gone when the main
 * window's callback runs, whatever input arrives meanwhile. A handler set on Sleep inspects the
 * splash during the wait and posts keys and clicks to it. The handler and the callback record into
 * the test's local variables, which are compared once run has returned and the queue is drained.
 */
#include "windows/frmSplash.h"
#include "windows/toolkit/Sleep.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

namespace {

QWidget* visibleSplash() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("frmSplash") && widget->isVisible())
            return widget;
    return nullptr;
}

// Looks through hidden and child widgets too, so a splash that was merely hidden still counts.
bool anySplash() {
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == QLatin1String("frmSplash"))
            return true;
    return false;
}

} // namespace

class tst_splash : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("Quillon"));
        QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    }
    // Runs after each data row, even a failed one. The handler refers to locals of the finished
    // test function, so it must not outlive them.
    void cleanup() { Sleep::setHandler({}); }

    void waitsThenHandsOver_data() {
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("clicks");
        QTest::newRow("no input") << 0 << 0;
        QTest::newRow("keys pressed") << 3 << 0;
        QTest::newRow("face clicked") << 0 << 2;
        QTest::newRow("keys and clicks") << 5 << 5;
    }
    void waitsThenHandsOver() {
        QFETCH(int, keys);
        QFETCH(int, clicks);

        QStringList steps;
        QString version;
        QString productName;
        QPoint splashCentre;
        Sleep::setHandler([&](unsigned long milliseconds) {
            QWidget* splash = visibleSplash();
            steps
                << QStringLiteral("sleep %1 %2").arg(milliseconds).arg(splash ? "shown" : "absent");
            // The "absent" step already recorded makes the later comparison fail, without a null
            // pointer being used here.
            if (!splash)
                return;
            version = splash->findChild<QLabel*>(QStringLiteral("lblVersion"))->text();
            productName = splash->findChild<QLabel*>(QStringLiteral("lblProductName"))->text();
            splashCentre = splash->frameGeometry().center();
            // Input that arrives while the thread sleeps waits in the queue.
            QWidget* face = splash->findChild<QWidget*>(QStringLiteral("Frame1"));
            for (int i = 0; i < keys; ++i)
                QCoreApplication::postEvent(splash,
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_A,
                                                          Qt::NoModifier, QStringLiteral("a")));
            for (int i = 0; i < clicks; ++i) {
                // Each click is two events, so the row with 5 keys and 5 clicks queues 15. Qt owns
                // and deletes posted events, hence the new.
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(
                        face, new QMouseEvent(type, QPointF(10, 10), QPointF(10, 10),
                                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            }
        });

        frmSplash::run([&] {
            steps << QStringLiteral("main shown, splash %1")
                         .arg(visibleSplash() ? "visible" : "gone");
        });
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        // Comparing the whole list also catches a second sleep or a callback that ran too early.
        QCOMPARE(steps, QStringList({"sleep 5000 shown", "main shown, splash gone"}));
        QVERIFY(!anySplash());
        QCOMPARE(version, QStringLiteral("Version 1.0.0"));
        QCOMPARE(productName, QStringLiteral("Quillon"));
        // Allows for rounding of integer centres: 1 pixel off both ways sums to 2 and passes,
        // while 2 and 1 fail.
        QVERIFY((splashCentre - QGuiApplication::primaryScreen()->geometry().center())
                    .manhattanLength() <= 2);
    }
};

QTEST_MAIN(tst_splash)
#include "tst_splash.moc"
