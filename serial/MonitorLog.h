#pragma once

#include "serial/SharedBytes.h"
#include "serial/Stamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The line monitor's record: one time-ordered stream of what both ports received and sent and
// of what happened to them. Bytes are kept once, in fixed blocks; each record adds a few dozen
// bytes of its own. A record grows while its port, direction and origin stay the same and no
// idle gap or end byte splits it; it is sealed when the next one starts or the line went idle.
class MonitorLog : public QObject {
    Q_OBJECT
public:
    enum class Kind : quint8 {
        Received,
        Sent,
        // Events: the record's bytes are a line of text about it.
        Opened,
        Closed,
        DeviceGone,
        ModemLines,
        Break,
        LineError,
    };
    Q_ENUM(Kind)
    // Where bytes sent out of a port came from.
    enum class Origin : quint8 { None, Send, Relay, Answer };
    Q_ENUM(Origin)

    struct Record {
        qint64 start = 0;
        qint64 length = 0;
        Stamp stamp;
        int port = 0;
        Kind kind = Kind::Received;
        Origin origin = Origin::None;

        [[nodiscard]] bool isData() const { return kind == Kind::Received || kind == Kind::Sent; }
    };

    // When a new record starts after a pause: after a fixed time, or after a number of
    // character times at the port's line settings.
    struct Gap {
        enum class Unit { Microseconds, Characters };
        Unit unit = Unit::Microseconds;
        double value = 100000;

        friend bool operator==(const Gap&, const Gap&) = default;
    };
    static constexpr qint64 minimumGapUs = 1000;
    static constexpr qint64 maximumGapUs = 10000000;
    // A record never grows past this, so that one capture packet stays one a reader can open.
    static constexpr qint64 maximumRecordLength = 65536;

    explicit MonitorLog(QObject* parent = nullptr);
    ~MonitorLog() override;

    // Costs time in proportion to the chunk. Bytes with kind Received or Sent; origin only for
    // Sent.
    void append(int port, Kind kind, Origin origin, QByteArrayView chunk, Stamp stamp);
    // An event of the port; text says what happened.
    void addEvent(int port, Kind kind, const QString& text, Stamp stamp);
    // Seals the growing record if its line has been quiet for longer than its gap at now.
    void sealIfIdle(Stamp now);
    // Seals the growing record whatever the time.
    void seal();
    void clear();

    // The gap is kept within minimumGapUs..maximumGapUs once worked out for a port.
    void setGap(Gap gap);
    [[nodiscard]] Gap gap() const;
    // The time one character takes on the port, from its line settings ("9600,N,8,1").
    void setLineSettings(int port, const QString& settings);
    [[nodiscard]] qint64 gapUs(int port) const;
    // A byte after which a record ends, or none.
    void setEndByte(std::optional<quint8> endByte);
    [[nodiscard]] std::optional<quint8> endByte() const;

    [[nodiscard]] qsizetype recordCount() const;
    [[nodiscard]] Record record(qsizetype index) const;
    // Records [0, sealedCount()) are complete; a later one may still grow.
    [[nodiscard]] qsizetype sealedCount() const;
    [[nodiscard]] QByteArray bytes(const Record& record) const;
    [[nodiscard]] QByteArray bytes(const Record& record, qint64 from, qint64 count) const;
    // The last count bytes kept, in the blocks that hold them.
    [[nodiscard]] std::vector<SharedBytes> lastBytes(qint64 count) const;
    [[nodiscard]] qint64 byteCount() const;
    // Memory held for records and bytes, for the benchmark.
    [[nodiscard]] qint64 memoryUsed() const;

    // Rows as the monitor shows them: one per 16 bytes of a data record, one per event.
    static constexpr int bytesPerRow = 16;
    [[nodiscard]] qint64 rowCount() const;
    // The record that a row belongs to, and the row's place within it.
    [[nodiscard]] std::pair<qsizetype, qint64> rowPlace(qint64 row) const;
    [[nodiscard]] qint64 firstRow(qsizetype record) const;

    // The device a port was last opened on, for naming it.
    void setPortDevice(int port, const QString& device);
    [[nodiscard]] QString portDevice(int port) const;

    [[nodiscard]] static qint64 characterTimeUs(const QString& settings);

signals:
    // Records [from, recordCount()) are new or record from grew.
    void changed(qsizetype from);
    // The record at index is complete.
    void sealed(qsizetype index);
    void cleared();

private:
    void startRecord(int port, Kind kind, Origin origin, Stamp stamp);
    void grow(QByteArrayView bytes);
    void sealOpen();

    struct Private;
    std::unique_ptr<Private> d;
};
