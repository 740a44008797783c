// The line monitor at size: resident memory per byte of a 100 MB monitor in relay-sized records,
// the time to append a chunk at 0 and at 100 MB, and the time to paint the rows on screen at the
// start, middle and end. Runs under any platform plugin (offscreen or a real X server).

#include "serial/MonitorLog.h"
#include "serial/MonitorText.h"
#include "support/TestBytes.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/MonitorView.h"
#include "windows/toolkit/Twips.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype kChunk = 1024;
constexpr qint64 kSize = 100 * 1024 * 1024;

// What one tick of a relay flood hands the monitor: a chunk in on one port, out of the other.
void tick(MonitorLog& log, const QByteArray& chunk, qint64 us) {
    const int from = 1 + (us / 1000) % 2;
    log.append(from, MonitorLog::Kind::Received, MonitorLog::Origin::None, chunk, {us, us});
    log.append(3 - from, MonitorLog::Kind::Sent, MonitorLog::Origin::Relay, chunk,
               {us + 1, us + 1});
}

double appendUs(MonitorLog& log, const QByteArray& chunk, qint64& us) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 1000; ++i)
        tick(log, chunk, us += 1000);
    return double(clock.nsecsElapsed()) / 1000 / 2000;
}

double paintMs(MonitorView& view) {
    std::vector<qint64> times;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer clock;
        clock.start();
        view.viewport()->repaint();
        times.push_back(clock.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    return double(times[times.size() / 2]) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (qsizetype i = 0; i < kChunk; ++i)
        chunk[i] = char(i * 7);

    MonitorLog log;
    qint64 us = 0;
    const double emptyAppend = appendUs(log, chunk, us);
    log.clear();
    const qint64 before = residentBytes();
    while (log.byteCount() < kSize)
        tick(log, chunk, us += 1000);
    const qint64 after = residentBytes();
    const double fullAppend = appendUs(log, chunk, us);

    std::printf("monitor: %lld bytes in %lld records (%lld B each)\n",
                static_cast<long long>(log.byteCount()), static_cast<long long>(log.recordCount()),
                static_cast<long long>(kChunk));
    std::printf("resident memory per byte: %.3f (goal <= 2); the model's own count: %.3f\n",
                double(after - before) / double(log.byteCount()),
                double(log.memoryUsed()) / double(log.byteCount()));
    std::printf("append of a %lld B chunk: %.2f us empty, %.2f us at 100 MB\n",
                static_cast<long long>(kChunk), emptyAppend, fullAppend);

    MonitorView view(log, [] { return MonitorText::StampForm::LocalTime; });
    view.setFont(Fonts::terminal(8));
    view.resize(Twips::size(10290, 5295));
    view.show();
    QApplication::processEvents();
    for (const auto& [name, row] :
         {std::pair{"start", qint64(0)}, std::pair{"middle", log.rowCount() / 2},
          std::pair{"end", log.rowCount()}}) {
        view.scrollToRow(row);
        std::printf("paint of the %lld rows on screen at the %s: %.3f ms (goal < 16)\n",
                    static_cast<long long>(view.visibleRows().second - view.visibleRows().first),
                    name, paintMs(view));
    }
    return 0;
}
