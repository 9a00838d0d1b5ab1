#pragma once
// Whether a downloaded body is whole. Only a body whose end the server marked
// counts: one that met its Content-Length, a chunked one that arrived with its
// last chunk (libcurl finds that end itself and fails a body cut short), or
// any body over HTTP/2 or later (which frame every body). A body that only
// the closed connection ended may have been cut off, however whole it looks;
// an empty body is none.
//
// The object learns how the final response is framed from its header lines.
// libcurl passes the header lines of every response on the way (redirects,
// interim 1xx answers, a proxy's CONNECT answer) and the trailers after a
// chunked body; each status line starts afresh, and trailers are ignored.
//
// Owns nothing; libcurl holds its address while a transfer runs, so it stays
// where it was made. Nothing here throws.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/download/downloadcause.h"

namespace kelvo {

class BodyFraming {
  public:
    // libcurl's header callback; `framing` is the BodyFraming.
    static std::size_t receiveHeader(char* data, std::size_t size, std::size_t count,
                                     void* framing) noexcept;
    // One header line as libcurl passes it (with its line end).
    void headerLine(std::string_view line) noexcept;

    // The verdict on a body of `received` bytes from a 200 answer that
    // announced `announced` bytes (negative: no length) over `httpVersion`
    // (libcurl's CURL_HTTP_VERSION_* value): Success, Incomplete or EmptyBody.
    DownloadCause verdict(std::int64_t announced, std::int64_t received,
                          long httpVersion) const noexcept;

  private:
    // Notes the codings of a Transfer-Encoding value (or of a continuation line).
    void noteCodings(std::string_view value) noexcept;

    bool m_inHeaders = false;
    bool m_inTransferEncoding = false;  // the previous line was Transfer-Encoding
    // The last transfer coding named is "chunked".
    bool m_chunked = false;
};

}  // namespace kelvo
