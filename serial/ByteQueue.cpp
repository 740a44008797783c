#include "serial/ByteQueue.h"

#include <utility>

namespace {

// Small writes are gathered into buffers of this size; larger ones are queued as they came.
constexpr qsizetype gatherBytes = 64 * 1024;

} // namespace

void ByteQueue::append(const QByteArray& bytes, qsizetype offset) {
    const qsizetype size = bytes.size() - offset;
    if (size <= 0)
        return;
    if (size >= gatherBytes) {
        m_pieces.push_back({bytes, offset, false});
    } else {
        if (m_pieces.empty() || !m_pieces.back().gathered ||
            m_pieces.back().bytes.size() + size > gatherBytes) {
            QByteArray gathered;
            gathered.reserve(gatherBytes);
            m_pieces.push_back({std::move(gathered), 0, true});
        }
        m_pieces.back().bytes.append(bytes.constData() + offset, size);
    }
    m_size += size;
}

std::pair<QByteArray, qsizetype> ByteQueue::takeFront() {
    Piece front = std::move(m_pieces.front());
    m_pieces.pop_front();
    m_size -= front.bytes.size() - front.offset;
    return {std::move(front.bytes), front.offset};
}

const char* ByteQueue::frontData() {
    Piece& front = m_pieces.front();
    // A buffer grown by appends may be twice its size; once the caller let go of it, the queue
    // keeps its bytes only.
    const qsizetype size = front.bytes.size();
    if (front.offset == 0 && !front.gathered && front.bytes.isDetached() &&
        front.bytes.capacity() > size + size / 16)
        front.bytes.squeeze();
    return front.bytes.constData() + front.offset;
}

qsizetype ByteQueue::frontSize() const {
    return m_pieces.empty() ? 0 : m_pieces.front().bytes.size() - m_pieces.front().offset;
}

void ByteQueue::consume(qsizetype count) {
    Piece& front = m_pieces.front();
    front.offset += count;
    m_size -= count;
    if (front.offset == front.bytes.size())
        m_pieces.pop_front();
}

qint64 ByteQueue::clear() {
    m_pieces.clear();
    return std::exchange(m_size, 0);
}
