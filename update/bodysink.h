#pragma once
// Where the body of a download goes: the bytes of a 200 answer, into the
// download's temporary file, as long as they fit. The body of any other
// answer (an error page, a redirect that was not followed) never reaches the
// disk; neither does a body beyond the size cap, nor one whose announced
// length exceeds the free space of the file's file system (checked once,
// before the first byte: a courtesy to the user, who learns at once what is
// short rather than after a long transfer; a write that fails all the same
// still fails the download). A refused or failed write makes libcurl end the
// transfer, and refusal() says why.
//
// Ownership: refers to the transfer it asks about the response and to the
// file it writes, both the caller's, which outlive it. libcurl holds its
// address while the transfer runs, so it stays where it was made.
// Nothing here throws.
#include <cstddef>
#include <cstdint>

#include "base/atomicfile.h"
#include "update/curltransfer.h"

namespace kelvo {

class BodySink {
  public:
    enum class Refusal {
        None,
        Status,     // the answer was not 200
        TooLarge,   // beyond the size cap
        LocalFile,  // the file could not be written: see writeError()
        NoRoom,     // the announced length exceeds the free space: see needed(), available()
    };

    // `maxBytes` 0 or less: no cap.
    BodySink(const CurlTransfer& transfer, AtomicFile& file, std::int64_t maxBytes) noexcept;
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // What to give the transfer as its body receiver.
    CurlTransfer::Receiver receiver() noexcept { return {&BodySink::receive, this}; }

    Refusal refusal() const noexcept { return m_refusal; }
    // Bytes written to the file.
    std::int64_t written() const noexcept { return m_written; }
    // The failed write, for Refusal::LocalFile.
    const AtomicFile::Error& writeError() const noexcept { return m_writeError; }
    // The announced length and the free space, for Refusal::NoRoom.
    std::int64_t needed() const noexcept { return m_needed; }
    std::int64_t available() const noexcept { return m_available; }

  private:
    static std::size_t receive(char* data, std::size_t size, std::size_t count,
                               void* sink) noexcept;
    std::size_t take(const char* data, std::size_t length) noexcept;
    bool roomForBody() noexcept;
    std::size_t refuse(Refusal refusal) noexcept;

    const CurlTransfer& m_transfer;
    AtomicFile& m_file;
    std::int64_t m_maxBytes;
    std::int64_t m_written = 0;
    Refusal m_refusal = Refusal::None;
    AtomicFile::Error m_writeError;
    std::int64_t m_needed = 0;
    std::int64_t m_available = 0;
};

}  // namespace kelvo
