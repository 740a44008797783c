// The receive logs at size: resident memory per received byte, the time to paint the raw and
// hex views at the start, middle and end of a 100 MB log, and the cost of a tick with a 1 KB
// chunk at 0 and at 100 MB. Runs under any platform plugin (offscreen or a real X server),
// with the X11 backing store the program uses.

#include "serial/ReceiveLog.h"
#include "support/TestBytes.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/Platform.h"
#include "windows/toolkit/Twips.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr qsizetype kChunk = 1024;
constexpr qsizetype kLogSize = 100 * 1024 * 1024;

// Random bytes of all 256 values, made in place so that no copy of the log exists.
class Line {
public:
    const QByteArray& next() {
        auto* words = reinterpret_cast<quint64*>(m_chunk.data());
        for (qsizetype i = 0; i < kChunk / 8; ++i) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            words[i] = m_state;
        }
        return m_chunk;
    }

private:
    QByteArray m_chunk = QByteArray(kChunk, Qt::Uninitialized);
    quint64 m_state = 0x9E3779B97F4A7C15ull;
};

struct Views {
    std::unique_ptr<LogView> raw;
    std::unique_ptr<LogView> hex;
};

// The main window's receive box and the hex window's box, at their sizes.
Views showViews(ReceiveLog& log) {
    Views views{std::make_unique<LogView>(log, LogView::Mode::WrappedText),
                std::make_unique<LogView>(log, LogView::Mode::Hex)};
    views.raw->setFont(Fonts::terminal(6, Fonts::Bold));
    views.hex->setFont(Fonts::arial(6, Fonts::Bold));
    views.raw->resize(Twips::toPixels(8535), Twips::toPixels(1395));
    views.hex->resize(Twips::toPixels(10395), Twips::toPixels(555));
    for (LogView* view : {views.raw.get(), views.hex.get()}) {
        view->setBackgroundColour(QColor(0xE0, 0xE0, 0xE0));
        view->show();
        QElapsedTimer waited;
        waited.start();
        while (!view->windowHandle()->isExposed() && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!view->windowHandle()->isExposed())
            std::fprintf(stderr, "warning: a view was not exposed\n");
    }
    QApplication::processEvents();
    return views;
}

qint64 threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Medians of elapsed and of CPU time, in milliseconds: on a shared machine the CPU time
// shows the work when other processes take turns on the cores.
struct Timing {
    double elapsed;
    double cpu;
};

template <typename Work> Timing measure(int runs, Work work) {
    std::vector<qint64> elapsed;
    std::vector<qint64> cpu;
    QElapsedTimer timer;
    for (int run = 0; run < runs; ++run) {
        const qint64 cpuBefore = threadCpuNanoseconds();
        timer.start();
        work();
        elapsed.push_back(timer.nsecsElapsed());
        cpu.push_back(threadCpuNanoseconds() - cpuBefore);
    }
    std::sort(elapsed.begin(), elapsed.end());
    std::sort(cpu.begin(), cpu.end());
    return {elapsed[runs / 2] / 1e6, cpu[runs / 2] / 1e6};
}

// A tick as the poll makes it: one chunk appended, both boxes painted, and the event loop
// run once, as it is between ticks.
Timing tick(ReceiveLog& log, Views& views, Line& line) {
    return measure(301, [&] {
        log.append(line.next());
        views.raw->viewport()->repaint();
        views.hex->viewport()->repaint();
        QApplication::processEvents();
    });
}

} // namespace

int main(int argc, char* argv[]) {
    Platform::choose();
    QApplication app(argc, argv);
    std::printf("Receive logs benchmark (platform %s, QT_XCB_NO_MITSHM %s)\n",
                qPrintable(QGuiApplication::platformName()),
                qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM") ? "set" : "not set");
    Line line;

    Timing emptyTick{};
    {
        ReceiveLog small;
        Views views = showViews(small);
        emptyTick = tick(small, views, line);
    }

    ReceiveLog log;
    Views views = showViews(log);
    const qint64 before = residentBytes();
    QElapsedTimer timer;
    timer.start();
    for (qsizetype size = 0; size < kLogSize; size += kChunk) {
        log.append(line.next());
        // Let the boxes paint now and then, as the event loop does between ticks.
        if ((size / kChunk) % 512 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    const double appendSeconds = timer.nsecsElapsed() / 1e9;
    const qint64 after = residentBytes();
    const double perByte = double(after - before) / double(log.size());

    std::printf("appending 100 MB in 1 KB chunks, both views shown: %.2f s\n", appendSeconds);
    std::printf("resident memory per received byte: %.3f (goal: at most 1.5; %.1f MB for %.1f "
                "MB)\n",
                perByte, (after - before) / 1048576.0, log.size() / 1048576.0);

    for (LogView* view : {views.raw.get(), views.hex.get()}) {
        const char* name = view == views.raw.get() ? "raw" : "hex";
        QScrollBar* bar =
            view == views.raw.get() ? view->verticalScrollBar() : view->horizontalScrollBar();
        const std::pair<const char*, int> places[] = {
            {"start", 0}, {"middle", bar->maximum() / 2}, {"end", bar->maximum()}};
        for (const auto& [place, value] : places) {
            bar->setValue(value);
            const Timing paint = measure(21, [view] { view->viewport()->repaint(); });
            std::printf("paint %s view at the %s: %.2f ms, CPU %.2f ms (goal: under 16 ms)\n", name,
                        place, paint.elapsed, paint.cpu);
        }
        view->scrollToEnd();
    }

    const Timing fullTick = tick(log, views, line);
    std::printf("tick with a 1 KB chunk and both views painted, at 0 MB: %.3f ms, CPU %.3f ms\n",
                emptyTick.elapsed, emptyTick.cpu);
    std::printf("tick with a 1 KB chunk and both views painted, at 100 MB: %.3f ms, CPU %.3f "
                "ms\n",
                fullTick.elapsed, fullTick.cpu);
    std::printf("tick at 100 MB / tick at 0 MB: %.2f, CPU %.2f (goal: at most 2)\n",
                fullTick.elapsed / emptyTick.elapsed, fullTick.cpu / emptyTick.cpu);
    return 0;
}
