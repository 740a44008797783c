#pragma once

#include <QByteArray>

#include <deque>
#include <utility>

// Bytes waiting to be written, in order. Small writes are gathered into buffers of the queue's
// own; larger ones stay the caller's buffers, shared rather than copied, so that handing over
// a large write costs nothing in its size. Not thread-safe: its owner guards it.
class ByteQueue {
public:
    // Appends bytes from offset on.
    void append(const QByteArray& bytes, qsizetype offset = 0);
    // Takes the first piece out whole: its buffer, shared, and where its bytes begin in it.
    [[nodiscard]] std::pair<QByteArray, qsizetype> takeFront();

    [[nodiscard]] bool isEmpty() const { return m_pieces.empty(); }
    [[nodiscard]] qint64 size() const { return m_size; }

    // The first piece's bytes not yet consumed; valid until the next change.
    [[nodiscard]] const char* frontData();
    [[nodiscard]] qsizetype frontSize() const;
    // Drops count bytes from the front, count at most frontSize().
    void consume(qsizetype count);

    // Drops everything; returns how many bytes that was.
    qint64 clear();

private:
    struct Piece {
        QByteArray bytes;
        qsizetype offset;
        bool gathered;
    };
    std::deque<Piece> m_pieces;
    qint64 m_size = 0;
};
