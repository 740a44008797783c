#pragma once

#include "serial/MonitorLog.h"
#include "serial/MonitorText.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A live capture of the line monitor into a file, written record by record as each record is
// sealed, never built whole in memory: the monitor's text as shown, the raw bytes of each port
// and direction, or a pcapng file. A write that fails stops the capture with the file cut back
// to its last whole record; the monitor goes on without it.
class Capture : public QObject {
    Q_OBJECT
public:
    enum class Format {
        Text,
        // One file per port and direction beside the chosen name: NAME.COM1-in.bin and so on.
        Raw,
        Pcapng,
    };
    // The format a file's extension asks for: .pcapng, .txt, .bin; none for any other.
    [[nodiscard]] static std::optional<Format> formatFor(const QString& path);

    using StampFormSource = std::function<MonitorText::StampForm()>;

    // The capture begins with the record that is growing now, or with the next one.
    Capture(MonitorLog& log, Format format, const QString& path, StampFormSource stampForm);
    ~Capture() override;

    // Creates the file and writes its head; returns why it could not, empty when it runs.
    [[nodiscard]] QString start();
    // Seals the growing record, writes what is left and closes the files; returns why that
    // failed, empty when the capture is complete.
    QString finish();

    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] Format format() const { return m_format; }
    [[nodiscard]] QString path() const { return m_path; }
    // The files written so far.
    [[nodiscard]] QStringList files() const;
    // The file a raw capture writes the port's bytes of one direction to.
    [[nodiscard]] static QString rawFile(const QString& path, int port, bool received);

signals:
    // The capture stopped because the file could not be written.
    void failed(const QString& file, const QString& reason);

private:
    struct Sink;
    void write(qsizetype index);
    // Writes one whole record; returns why it could not, the capture then stopped.
    QString put(Sink& sink, const QByteArray& bytes);
    QString closeAll();
    Sink* rawSink(int port, bool received);

    MonitorLog& m_log;
    Format m_format;
    QString m_path;
    StampFormSource m_stampForm;
    qsizetype m_first = 0;
    bool m_running = false;
    struct State;
    std::unique_ptr<State> d;
};
