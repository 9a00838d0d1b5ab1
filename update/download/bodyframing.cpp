#include "update/download/bodyframing.h"

#include <curl/curl.h>

#include "base/strings.h"

namespace kelvo {

std::size_t BodyFraming::receiveHeader(char* data, std::size_t size, std::size_t count,
                                       void* framing) noexcept {
    const std::size_t length = size * count;
    static_cast<BodyFraming*>(framing)->headerLine(std::string_view(data, length));
    return length;
}

void BodyFraming::headerLine(std::string_view line) noexcept {
    if (line.empty()) return;
    if (line.substr(0, 5) == "HTTP/") {
        *this = BodyFraming{};
        m_inHeaders = true;
        return;
    }
    if (!m_inHeaders) return;
    if (line == "\r\n" || line == "\n") {
        m_inHeaders = false;
        return;
    }
    if (line[0] == ' ' || line[0] == '\t') {
        // An old-style folded continuation of the previous header's value.
        if (m_inTransferEncoding) noteCodings(line);
        return;
    }
    const auto colon = line.find(':');
    m_inTransferEncoding =
        colon != std::string_view::npos && equalsNoCase(line.substr(0, colon), "transfer-encoding");
    if (m_inTransferEncoding) noteCodings(line.substr(colon + 1));
}

// Elements are separated by commas and may carry parameters after ';'; only
// the last non-empty one counts.
void BodyFraming::noteCodings(std::string_view value) noexcept {
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view element = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        element = trimmed(element.substr(0, element.find(';')));
        if (element.empty()) continue;
        m_chunked = equalsNoCase(element, "chunked");
    }
}

DownloadCause BodyFraming::verdict(std::int64_t announced, std::int64_t received,
                                   long httpVersion) const noexcept {
    if (announced >= 0 && announced != received) return DownloadCause::Incomplete;
    if (received == 0) return DownloadCause::EmptyBody;
    // Without a length or chunks, only the closed connection ended the body
    // (HTTP/1.x), and a connection lost in the middle looks the same. HTTP/2
    // and later frame every body, so there it cannot happen.
    if (announced < 0 && !m_chunked && httpVersion < CURL_HTTP_VERSION_2_0) {
        return DownloadCause::Incomplete;
    }
    return DownloadCause::Success;
}

}  // namespace kelvo
