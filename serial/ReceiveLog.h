#pragma once

#include "serial/SharedBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <memory>
#include <vector>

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
    // The same for bytes another record keeps: large pieces are shared rather than copied.
    void append(const std::vector<SharedBytes>& chunk);
    void clear();

    [[nodiscard]] qsizetype size() const;
    [[nodiscard]] char at(qsizetype index) const;
    [[nodiscard]] QByteArray mid(qsizetype from, qsizetype count) const;
    // The bytes from `from` on that lie in one piece of storage (at least one if from < size).
    [[nodiscard]] QByteArrayView segment(qsizetype from) const;

    // The raw box's text: all bytes.
    [[nodiscard]] QByteArray text() const;
    // The hex box's text: three characters per byte.
    [[nodiscard]] QByteArray hexText() const;
    [[nodiscard]] qsizetype hexSize() const { return 3 * size(); }

    // Two upper-case hex digits and a comma per byte.
    [[nodiscard]] static QByteArray hexRendering(QByteArrayView bytes);

    // Lines as the raw boxes show them: CR LF, a lone LF and a lone CR each end a line, so a
    // log of n line ends has n + 1 lines, the last one possibly empty.
    [[nodiscard]] qsizetype lineCount() const;
    // The line that holds the byte at offset (offset == size() gives the last line); the
    // bytes of a line end belong to the line they end.
    [[nodiscard]] qsizetype lineOf(qsizetype offset) const;
    [[nodiscard]] qsizetype lineStart(qsizetype line) const;
    // Where the line's characters end, before its line end.
    [[nodiscard]] qsizetype lineEnd(qsizetype line) const;
    // The characters of the longest line, line ends not counted.
    [[nodiscard]] qsizetype longestLine() const;

signals:
    void appended(qsizetype from, qsizetype count);
    void cleared();

private:
    // The count bytes from from on, in one piece of memory: copy holds them if need be.
    [[nodiscard]] const char* stretch(qsizetype from, qsizetype count, QByteArray& copy) const;

    struct Private;
    std::unique_ptr<Private> d;
};
