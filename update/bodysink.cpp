#include "update/bodysink.h"

#include <curl/curl.h>

namespace kelvo {
namespace {

constexpr long kHttpOk = 200;

}  // namespace

BodySink::BodySink(const CurlTransfer& transfer, AtomicFile& file, std::int64_t maxBytes) noexcept
    : m_transfer(transfer), m_file(file), m_maxBytes(maxBytes) {}

std::size_t BodySink::receive(char* data, std::size_t size, std::size_t count,
                              void* sink) noexcept {
    return static_cast<BodySink*>(sink)->take(data, size * count);
}

std::size_t BodySink::refuse(Refusal refusal) noexcept {
    m_refusal = refusal;
    return CURL_WRITEFUNC_ERROR;
}

// Whether the announced body fits on the file system of the temporary file,
// beside everything already there (the files staged before it among them).
bool BodySink::roomForBody() noexcept {
    const std::int64_t announced = m_transfer.contentLength();
    if (announced <= 0) return true;
    const std::int64_t available = m_file.freeBytes();
    if (available < 0 || announced <= available) return true;
    m_needed = announced;
    m_available = available;
    return false;
}

std::size_t BodySink::take(const char* data, std::size_t length) noexcept {
    if (m_transfer.responseCode() != kHttpOk) return refuse(Refusal::Status);
    if (m_written == 0 && !roomForBody()) return refuse(Refusal::NoRoom);
    // The Content-Length is checked by libcurl before the body; this catches
    // bodies sent without one.
    if (m_maxBytes > 0 && static_cast<std::int64_t>(length) > m_maxBytes - m_written) {
        return refuse(Refusal::TooLarge);
    }
    if (const auto error = m_file.write(data, length)) {
        m_writeError = error;
        return refuse(Refusal::LocalFile);
    }
    m_written += static_cast<std::int64_t>(length);
    return length;
}

}  // namespace kelvo
