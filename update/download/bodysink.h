#pragma once
// Where the body of a download goes: the bytes of a 200 answer, into the
// download's temporary file (or, for a small file the caller keeps, into
// memory), as long as they fit. The body of any other answer (an error page,
// a redirect that was not followed) never reaches the disk; neither does a
// body beyond the size cap, nor one whose announced length exceeds the free
// space of the file's file system (checked once, before the first byte: a
// courtesy to the user, who learns at once what is short rather than after a
// long transfer; a write that fails all the same still fails the download).
//
// When the caller knows the file's exact length (from a signed manifest), a
// body announced with another length is refused at its first byte, and one
// that goes on past that length at the byte that passes it; the length also
// stands for an announced one in the free-space check when the server
// announces none. With a hash to check, the body's SHA-256 is computed as
// the bytes pass, so that the file need not be read again.
//
// A refused or failed write makes the transfer end, and refusal() says why.
//
// Ownership: refers to the file or text it writes, the caller's, which
// outlives it. The transfer holds its address while it runs, so it stays
// where it was made. Nothing here throws.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/atomicfile.h"
#include "base/sha256.h"
#include "update/download/curltransfer.h"
#include "update/download/downloadcause.h"

namespace kelvo {

class BodySink final : public CurlTransfer::BodyReceiver {
  public:
    struct Limits {
        std::int64_t maxBytes = 0;  // 0 or less: no cap
        // The body's exact length, when the caller knows it.
        std::optional<std::int64_t> exactLength;
        // Compute the body's SHA-256 (see digest()).
        bool hash = false;
    };

    // Into `file`.
    BodySink(AtomicFile& file, const Limits& limits) noexcept;
    // Into `text` (appended).
    BodySink(std::string& text, const Limits& limits) noexcept;
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // The transfer's calls, in the caller's thread.
    bool respond(long status, std::int64_t length) noexcept override;
    bool receive(std::span<const char> bytes) noexcept override;

    // Why the sink refused the body: HttpStatus (the answer was not 200),
    // TooLarge, CannotWrite (see writeError()), NoRoom (the announced length
    // exceeds the free space: see needed(), available()), LongerThanExpected
    // (announced or sent) or ShorterThanExpected (a Content-Length below the
    // expected length: see announced()); Success when it took all it got.
    DownloadCause refusal() const noexcept { return m_refusal; }
    // Bytes written to the file.
    std::int64_t written() const noexcept { return m_written; }
    // The failed write, for CannotWrite.
    const AtomicFile::Error& writeError() const noexcept { return m_writeError; }
    // The announced length and the free space, for NoRoom.
    std::int64_t needed() const noexcept { return m_needed; }
    std::int64_t available() const noexcept { return m_available; }
    // The announced length, for ShorterThanExpected.
    std::int64_t announced() const noexcept { return m_announced; }
    // With Limits::hash: the SHA-256 of the bytes written; std::nullopt when
    // it could not be computed. Once only, after the transfer.
    std::optional<Sha256::Digest> digest() noexcept;

  private:
    BodySink(AtomicFile* file, std::string* text, const Limits& limits) noexcept;
    // Checks of the announced length, made once, before the first byte is
    // written.
    DownloadCause checkAnnounced(std::int64_t announced) noexcept;
    bool refuse(DownloadCause refusal) noexcept;

    AtomicFile* m_file;
    std::string* m_text;
    Limits m_limits;
    std::optional<Sha256> m_hash;
    std::int64_t m_written = 0;
    DownloadCause m_refusal = DownloadCause::Success;
    AtomicFile::Error m_writeError;
    std::int64_t m_needed = 0;
    std::int64_t m_available = 0;
    std::int64_t m_announced = -1;
};

}  // namespace kelvo
