#pragma once
// The body's way from the thread where libcurl receives it to the thread that
// writes it to the file: a bounded ring of bytes between one producer thread
// and one consumer thread. Receiving (TLS included) and writing then run side
// by side instead of taking turns, and the file is still written only by the
// consumer, the downloader's caller.
//
// The consumer is woken when a batch of bytes has gathered, or when the
// producer closes the pipe; otherwise it takes what is there at its
// deadline. So a fast transfer wakes it once per batch rather than once per
// piece that libcurl hands over, and a trickle still reaches the file by the
// consumer's next deadline.
//
// Ownership: owns its buffer. The threads must stop using it before it goes.
// Nothing here throws but the constructor (std::bad_alloc).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace kelvo {

class BodyPipe {
  public:
    // Takes bytes in order; returns false to refuse them, which cancels the pipe.
    using Consumer = bool (*)(void* context, std::span<const char> bytes) noexcept;

    BodyPipe(std::size_t capacity, std::size_t batch);
    BodyPipe(const BodyPipe&) = delete;
    BodyPipe& operator=(const BodyPipe&) = delete;

    // Producer: copies the bytes in, waiting for room while the pipe is full.
    // False once the pipe is cancelled: nothing more is taken.
    bool push(std::span<const char> bytes) noexcept;
    // Producer: no more bytes will come.
    void close() noexcept;

    // Consumer: waits until a batch is there, the producer closed the pipe,
    // it was cancelled, or `deadline`; then hands every byte that is there to
    // `consume`, in order (in two pieces where the ring wraps). False when
    // `consume` refused them (the pipe is cancelled then) or the pipe had been
    // cancelled before.
    bool deliver(std::chrono::steady_clock::time_point deadline, Consumer consume,
                 void* context) noexcept;
    // Consumer: the producer closed the pipe and every byte was delivered.
    bool finished() const noexcept;

    // Either side: ends the pipe; a producer waiting for room wakes and its
    // push returns false, and so do all later ones.
    void cancel() noexcept;

  private:
    const std::size_t m_capacity;
    const std::size_t m_batch;
    std::unique_ptr<char[]> m_ring;

    mutable std::mutex m_mutex;
    std::condition_variable m_bytesThere;  // the consumer waits on it
    std::condition_variable m_roomThere;   // the producer waits on it
    // Counts of the bytes pushed and delivered since the start; the ring
    // holds the bytes between them, at their counts modulo the capacity.
    std::uint64_t m_pushed = 0;
    std::uint64_t m_delivered = 0;
    bool m_closed = false;
    bool m_cancelled = false;
    bool m_consumerWaits = false;
    bool m_producerWaits = false;
};

}  // namespace kelvo
