#include "update/download/bodypipe.h"

#include <algorithm>
#include <cstring>

namespace kelvo {

BodyPipe::BodyPipe(std::size_t capacity, std::size_t batch)
    : m_capacity(std::max<std::size_t>(capacity, 1)),
      m_batch(std::clamp<std::size_t>(batch, 1, m_capacity)),
      // Not value-initialised: pages the ring never reaches cost no memory.
      m_ring(new char[m_capacity]) {}

bool BodyPipe::push(std::span<const char> bytes) noexcept {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    std::unique_lock lock(m_mutex);
    while (size > 0) {
        if (m_cancelled) return false;
        const std::size_t held = m_pushed - m_delivered;
        if (held == m_capacity) {
            // A full ring holds at least a batch: the consumer may take it.
            if (m_consumerWaits) m_bytesThere.notify_one();
            m_producerWaits = true;
            m_roomThere.wait(lock,
                             [this] { return m_cancelled || m_pushed - m_delivered < m_capacity; });
            m_producerWaits = false;
            continue;
        }
        const std::size_t at = m_pushed % m_capacity;
        const std::size_t piece = std::min({size, m_capacity - held, m_capacity - at});
        // The consumer reads only the bytes before m_pushed, so this room is
        // the producer's own until m_pushed moves past it.
        lock.unlock();
        std::memcpy(m_ring.get() + at, data, piece);
        lock.lock();
        m_pushed += piece;
        data += piece;
        size -= piece;
    }
    if (m_consumerWaits && m_pushed - m_delivered >= m_batch) m_bytesThere.notify_one();
    return true;
}

void BodyPipe::close() noexcept {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_bytesThere.notify_one();
}

void BodyPipe::cancel() noexcept {
    {
        const std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_roomThere.notify_one();
    m_bytesThere.notify_one();
}

bool BodyPipe::finished() const noexcept {
    const std::lock_guard lock(m_mutex);
    return m_closed && m_pushed == m_delivered;
}

bool BodyPipe::deliver(std::chrono::steady_clock::time_point deadline, Consumer consume,
                       void* context) noexcept {
    std::unique_lock lock(m_mutex);
    m_consumerWaits = true;
    m_bytesThere.wait_until(lock, deadline, [this] {
        return m_cancelled || m_closed || m_pushed - m_delivered >= m_batch;
    });
    m_consumerWaits = false;
    if (m_cancelled) return false;
    // The bytes up to `end` are the consumer's to read until m_delivered
    // moves past them; the producer fills other room meanwhile.
    const std::uint64_t end = m_pushed;
    while (m_delivered < end) {
        const std::size_t at = m_delivered % m_capacity;
        const std::size_t piece = std::min<std::uint64_t>(end - m_delivered, m_capacity - at);
        lock.unlock();
        const bool taken = consume(context, {m_ring.get() + at, piece});
        lock.lock();
        if (!taken) {
            m_cancelled = true;
            m_roomThere.notify_one();
            return false;
        }
        m_delivered += piece;
        if (m_producerWaits) m_roomThere.notify_one();
    }
    return true;
}

}  // namespace kelvo
