/*
 * Accepts or refuses a download body. respond() judges the status and the announced length before
 * any byte is written; receive() checks each piece against the exact and maximum lengths, then
 * appends it to the file or string and feeds the hash. Every refusal records its cause through
 * refuse() and returns false, which ends the transfer. The fields it set explain the cause
 * afterwards. digest() finishes the hash once.
 */
#include "update/download/bodysink.h"

#include <new>

namespace kelvo {
namespace {

constexpr long kHttpOk = 200;

}  // namespace

BodySink::BodySink(AtomicFile* file, std::string* text, const Limits& limits) noexcept
    : m_file(file), m_text(text), m_limits(limits) {
    // The hash exists only when requested; otherwise digest() returns nullopt.
    if (m_limits.hash) m_hash.emplace();
}

BodySink::BodySink(AtomicFile& file, const Limits& limits) noexcept
    : BodySink(&file, nullptr, limits) {}

BodySink::BodySink(std::string& text, const Limits& limits) noexcept
    : BodySink(nullptr, &text, limits) {}

bool BodySink::refuse(DownloadCause refusal) noexcept {
    m_refusal = refusal;
    return false;
}

DownloadCause BodySink::checkAnnounced(std::int64_t announced) noexcept {
    // Example: expected length 1000. An announced 1200 gives LongerThanExpected; an announced 800
    // gives ShorterThanExpected and keeps 800 for announced(). An unknown length (-1) skips this
    // check.
    if (m_limits.exactLength && announced >= 0 && announced != *m_limits.exactLength) {
        m_announced = announced;
        return announced > *m_limits.exactLength ? DownloadCause::LongerThanExpected
                                                 : DownloadCause::ShorterThanExpected;
    }
    if (m_limits.maxBytes > 0 && announced > m_limits.maxBytes) return DownloadCause::TooLarge;
    // Whether the body fits on the file system of the temporary file,
    // beside everything already there (the files staged before it among
    // them). The expected length stands in for a length the server did not
    // announce.
    const std::int64_t length = announced > 0 ? announced : m_limits.exactLength.value_or(-1);
    if (m_file == nullptr || length <= 0) return DownloadCause::Success;
    const std::int64_t available = m_file->freeBytes();
    // A negative freeBytes result means the free space is unknown, and the body is let through.
    if (available < 0 || length <= available) return DownloadCause::Success;
    m_needed = length;
    m_available = available;
    return DownloadCause::NoRoom;
}

bool BodySink::respond(long status, std::int64_t length) noexcept {
    if (status != kHttpOk) return refuse(DownloadCause::HttpStatus);
    // Once bytes have been written, a later call checks only the status.
    if (m_written == 0) {
        if (const DownloadCause refusal = checkAnnounced(length);
            refusal != DownloadCause::Success) {
            return refuse(refusal);
        }
    }
    return true;
}

bool BodySink::receive(std::span<const char> bytes) noexcept {
    const char* const data = bytes.data();
    const std::size_t length = bytes.size();
    const auto size = static_cast<std::int64_t>(length);
    // The comparison is made against the remaining room, so nothing overflows. Example: exact
    // 1000, written 900, a piece of 150 exceeds the 100 left and none of it is written.
    if (m_limits.exactLength && size > *m_limits.exactLength - m_written) {
        return refuse(DownloadCause::LongerThanExpected);
    }
    // The Content-Length is checked by libcurl before the body; this catches
    // bodies sent without one.
    if (m_limits.maxBytes > 0 && size > m_limits.maxBytes - m_written) {
        return refuse(DownloadCause::TooLarge);
    }
    if (m_file != nullptr) {
        if (const auto error = m_file->write(data, length)) {
            m_writeError = error;
            return refuse(DownloadCause::CannotWrite);
        }
    } else {
        try {
            m_text->append(data, length);
        } catch (const std::bad_alloc&) {
            m_writeError = {AtomicFile::Stage::Write,
                            std::make_error_code(std::errc::not_enough_memory)};
            return refuse(DownloadCause::CannotWrite);
        }
    }
    // Only bytes actually stored are hashed, so the digest matches the file or text.
    if (m_hash) m_hash->update(data, length);
    m_written += size;
    return true;
}

std::optional<Sha256::Digest> BodySink::digest() noexcept {
    if (!m_hash) return std::nullopt;
    auto digest = m_hash->final();
    // Resetting the hash makes any second call return nullopt.
    m_hash.reset();
    return digest;
}

}  // namespace kelvo
