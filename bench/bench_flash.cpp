// What one flash costs on the display in use, and what the levers on it give: the main
// window's Tx LED flashed by the core's own routine (251 bright repaints and one dim, each
// synchronous; the repeats reach the server in one write with the dim one), next to the same
// flash repainted through the toolkit's backing store and a whole-window repaint of the main
// window, which must not get slower for it. Checks on the server's own pixels that a single repaint
// reaches the screen. Run by tools/bench.sh under Xvfb; it runs itself once more with the backing
// store kept out of X11 shared memory for the comparison.

#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LedShape.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Platform.h"

#include "serial/Frontend.h"
#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// A flash stays bright for one refresh of its screen; its repaints may add at most this.
constexpr double FlashGoalMs = 2.5;

double refreshPeriodMs() {
    return 1000.0 / QGuiApplication::primaryScreen()->refreshRate();
}
constexpr int Runs = 30;
constexpr char NoSharedMemory[] = "--no-shared-memory";

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Median and minimum of elapsed time, and the median of this thread's CPU time, in ms: on a
// shared machine the minimum and the CPU time show the work when others take the cores.
struct Timing {
    double median = 0;
    double min = 0;
    double cpu = 0;
};

template <typename Work> Timing measure(Work work) {
    std::vector<double> elapsed;
    std::vector<double> cpu;
    for (int run = 0; run < Runs; ++run) {
        QCoreApplication::processEvents();
        const double cpuBefore = threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        work();
        elapsed.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuBefore);
    }
    std::sort(elapsed.begin(), elapsed.end());
    std::sort(cpu.begin(), cpu.end());
    return {elapsed[elapsed.size() / 2], elapsed.front(), cpu[cpu.size() / 2]};
}

// The LED as it was first built, for comparison: its antialiased circle drawn anew on each
// repaint.
class DrawnLed : public QWidget {
public:
    explicit DrawnLed(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    QColor fill = QColor(0x00, 0x80, 0x00);

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x00, 0x80, 0x00), 1));
        painter.setBrush(fill);
        const qreal side = qMin(width(), height()) - 1;
        painter.drawEllipse(QRectF(0.5, 0.5, side, side));
    }
};

// The flash routine's own steps, on the comparison LED.
void flashDrawn(DrawnLed& led) {
    for (int i = 0; i < 251; ++i) {
        led.fill = QColor(0x00, 0xFF, 0x00);
        led.repaint();
    }
    led.fill = QColor(0x00, 0x80, 0x00);
    led.repaint();
}

// The flash routine's own steps on the LED, each repaint through the backing store.
void flashThroughBackingStore(LedShape& led) {
    const QColor dim = led.backColor();
    for (int i = 0; i < 251; ++i) {
        led.setBackColor(QColor(0x00, 0xFF, 0x00));
        led.repaint();
    }
    led.setBackColor(dim);
    led.repaint();
}

// The colour the X server shows at the LED's centre, once it has had time to carry out what
// was sent to it, without the event loop running.
QColor onScreen(LedShape& led) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const QPoint centre = led.mapTo(led.window(), led.rect().center());
    const QImage grabbed =
        led.screen()->grabWindow(led.window()->winId(), centre.x(), centre.y(), 1, 1).toImage();
    return grabbed.isNull() ? QColor() : QColor(grabbed.pixel(0, 0));
}

// One bright refresh must be on the screen before the event loop runs again, and the dim one
// after it.
bool eachRefreshReachesTheScreen(LedShape& led) {
    const QColor dim = led.backColor();
    const QColor bright(0x00, 0xFF, 0x00);
    led.setBackColor(bright);
    led.refresh();
    const QColor duringFlash = onScreen(led);
    led.setBackColor(dim);
    led.refresh();
    const QColor afterFlash = onScreen(led);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    const QColor afterRepaint = onScreen(led);
    const bool reached = duringFlash == bright && afterFlash == dim && afterRepaint == dim;
    std::printf("  one refresh on the screen at once: bright %s, then dim %s, dim after the "
                "event loop %s  %s\n",
                qPrintable(duringFlash.name()), qPrintable(afterFlash.name()),
                qPrintable(afterRepaint.name()), reached ? "PASS" : "FAIL");
    return reached;
}

void print(const char* variant, const Timing& flash, const Timing& window, bool goal) {
    std::printf(
        "  %-66s flash median %6.2f ms, min %5.2f ms, CPU %5.2f ms;  whole window "
        "median %5.2f ms, min %5.2f ms%s\n",
        variant, flash.median, flash.min, flash.cpu, window.median, window.min,
        goal ? (flash.min >= refreshPeriodMs() && flash.median <= refreshPeriodMs() + FlashGoalMs
                    ? "  PASS"
                    : "  MISS")
             : "");
}

int measureHere(bool comparison) {
    frmMain& main = Forms::instance<frmMain>();
    main.show();
    QElapsedTimer waited;
    waited.start();
    while (!(main.windowHandle() && main.windowHandle()->isExposed()) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!main.windowHandle()->isExposed()) {
        std::printf("bench failed: the main window was never shown\n");
        return 1;
    }
    modGlobalVars::Ui->setLedVisible(Led::MainTx, true);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    LedShape* led = main.ledMainPortTxActivity();
    const auto window = [&main] { main.repaint(); };
    const QByteArray store = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")
                                 ? "backing store without shared memory"
                                 : "shared-memory backing store";
    print(QByteArray("LED as built, ").append(store).constData(),
          measure([] { modCommPortCalls::FlashMainPortTxLed(); }), measure(window), !comparison);
    print(QByteArray("LED repainted through the ").append(store).constData(),
          measure([led] { flashThroughBackingStore(*led); }), measure(window), false);
    {
        DrawnLed drawn(led->parentWidget());
        drawn.setGeometry(led->geometry());
        led->hide();
        drawn.show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        print(QByteArray("circle drawn on each repaint, ").append(store).constData(),
              measure([&drawn] { flashDrawn(drawn); }), measure(window), false);
        led->show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    return eachRefreshReachesTheScreen(*led) ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    const bool comparison = std::any_of(
        argv + 1, argv + argc, [](const char* arg) { return !std::strcmp(arg, NoSharedMemory); });
    Platform::choose();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    MessageBox::setHandler([](const QString& text, const QString& title, const QString&) {
        std::fprintf(stderr, "message box: %s: %s\n", qPrintable(title), qPrintable(text));
    });
    if (!comparison) {
        QFile load(QStringLiteral("/proc/loadavg"));
        std::printf("Flash benchmark: %d flashes (251 bright repaints and one dim each) of the "
                    "main Tx LED, platform %s, display %s, load average %s\n",
                    Runs, qPrintable(QGuiApplication::platformName()),
                    qPrintable(qEnvironmentVariable("DISPLAY")),
                    load.open(QIODevice::ReadOnly)
                        ? load.readAll().split(' ').mid(0, 3).join(' ').constData()
                        : "?");
    }
    std::fflush(stdout);
    int status = measureHere(comparison);
    std::fflush(stdout);
    if (!comparison && QGuiApplication::platformName() == u"xcb") {
        // The variable is read when the application connects, so the comparison is a new run.
        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_XCB_NO_MITSHM"), QStringLiteral("1"));
        other.setProcessEnvironment(environment);
        other.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        other.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(NoSharedMemory)});
        if (!other.waitForFinished(300000) || other.exitCode() != 0)
            status = 1;
    }
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    Forms::unload<frmOptions>();
    delete Forms::existing<frmMain>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
