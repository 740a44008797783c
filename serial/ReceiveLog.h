#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

// The bytes received on one port, append-only until cleared. It is the record behind two
// log boxes: the raw box's text is the bytes themselves, the hex box's text ("41,0D,") is
// derived from them and never stored.
class ReceiveLog : public QObject {
    Q_OBJECT
public:
    explicit ReceiveLog(QObject* parent = nullptr);
    ~ReceiveLog() override;

    // Costs time in proportion to the chunk, not to the log.
    void append(QByteArrayView chunk);
    void clear();

    [[nodiscard]] qsizetype size() const;
    [[nodiscard]] char at(qsizetype index) const;
    [[nodiscard]] QByteArray mid(qsizetype from, qsizetype count) const;

    // The raw box's text: all bytes.
    [[nodiscard]] QByteArray text() const;
    // The hex box's text: three characters per byte.
    [[nodiscard]] QByteArray hexText() const;
    [[nodiscard]] qsizetype hexSize() const { return 3 * size(); }

    // Two upper-case hex digits and a comma per byte.
    [[nodiscard]] static QByteArray hexRendering(QByteArrayView bytes);

signals:
    void appended(qsizetype from, qsizetype count);
    void cleared();

private:
    struct Private;
    Private* d;
};
