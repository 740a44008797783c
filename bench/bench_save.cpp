// Saving a 100 MB log from its raw and hex boxes, and Select All + Copy of its hex box:
// bench_save [folder [megabytes]]. Given a folder, it leaves received.bin (the bytes as
// received), expected.txt (their hex text), and saved.log and saved.txt (the two boxes' files)
// there for cmp; without one it compares them itself in a folder it then removes.

#include "serial/ReceiveLog.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

// A figure from /proc/self/status, in MiB.
double statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

// The peak so far becomes the present size, so that a later peak belongs to what follows.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The machine is shared, so the processor time tells the cost apart from the waiting.
double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool writeFile(const QString& path, QByteArrayView bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), bytes.size()) == bytes.size();
}

bool sameFiles(const QString& a, const QString& b) {
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QDir folder(given.isEmpty() ? scratch.path() : given);
    const qsizetype megabytes = argc > 2 ? QByteArray(argv[2]).toLongLong() : 100;
    const qsizetype size = megabytes * 1000 * 1000;
    MessageBox::setHandler([](const QString& text, const QString&, const QString&) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });

    // Chunks of a few KB, as the poll appends them, holding every byte value and line ends.
    ReceiveLog log;
    QByteArray received(size, Qt::Uninitialized);
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32*>(received.data()), size / 4);
    for (qsizetype at = 0; at < size; at += 4096)
        log.append(QByteArrayView(received).sliced(at, std::min<qsizetype>(4096, size - at)));
    if (!writeFile(folder.filePath(QStringLiteral("received.bin")), received) ||
        !writeFile(folder.filePath(QStringLiteral("expected.txt")),
                   ReceiveLog::hexRendering(received)))
        return 1;
    received = QByteArray();

    LogView raw(log, LogView::Mode::WrappedText);
    LogView hex(log, LogView::Mode::Hex);
    raw.resize(600, 200);
    hex.resize(600, 30);

    std::printf("log: %lld bytes\n", qlonglong(log.size()));
    QElapsedTimer timer;
    timer.start();
    double cpu = cpuSeconds();
    const bool rawSaved = raw.saveTo(folder.filePath(QStringLiteral("saved.log")));
    std::printf("Save As from the raw box: %lld bytes in %.2f s (processor %.2f s)\n",
                qlonglong(raw.textSize()), timer.nsecsElapsed() / 1e9, cpuSeconds() - cpu);
    timer.restart();
    cpu = cpuSeconds();
    const bool hexSaved = hex.saveTo(folder.filePath(QStringLiteral("saved.txt")));
    std::printf("Save As from the hex box: %lld characters in %.2f s (processor %.2f s)\n",
                qlonglong(hex.textSize()), timer.nsecsElapsed() / 1e9, cpuSeconds() - cpu);

    const double before = statusMiB("VmRSS:");
    resetPeak();
    timer.restart();
    hex.selectAll();
    const double selectCpu = cpuSeconds();
    timer.restart();
    hex.copy();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double selectCpuUsed = cpuSeconds() - selectCpu;
    const qsizetype copied = QApplication::clipboard()->text().size();
    std::printf("Select All + Copy of the hex box: %lld characters in %.2f s (processor %.2f s), "
                "peak %.0f MiB above the %.0f MiB before (the text itself: %.0f MiB)\n",
                qlonglong(copied), seconds, selectCpuUsed, statusMiB("VmHWM:") - before, before,
                copied * 2 / 1048576.0);
    const bool rawSame = sameFiles(folder.filePath(QStringLiteral("received.bin")),
                                   folder.filePath(QStringLiteral("saved.log")));
    const bool hexSame = sameFiles(folder.filePath(QStringLiteral("expected.txt")),
                                   folder.filePath(QStringLiteral("saved.txt")));
    std::printf("saved.log equals the bytes received: %s; saved.txt equals their hex text: %s\n",
                rawSame ? "yes" : "NO", hexSame ? "yes" : "NO");
    return rawSaved && hexSaved && rawSame && hexSame && copied == hex.textSize() ? 0 : 1;
}
