#pragma once
// One HTTPS transfer through libcurl, for the downloader: the easy handle with
// its options (https only, also for redirects; verified; bounded in time and
// size), run in the caller's thread inside the downloader's multi handle, with
// the idle callback between rounds of socket work. The response's header
// lines and body bytes go to the receivers the caller gives; the object keeps
// libcurl's result and its own account of a failure.
//
// Ownership: the object owns its easy handle and libcurl's error text for it,
// and keeps the handle in the multi handle from run() until it goes. The
// multi handle, the receivers' data and the idle callback belong to the caller
// and must outlive the object. Move-only (not while run() is under way).
// Nothing here throws but the constructor and errorText (std::bad_alloc).
#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "update/curlapi.h"

namespace kelvo {

class CurlTransfer {
  public:
    struct Options {
        // PEM file of the CA certificates to trust instead of the system store;
        // empty: the system store.
        std::string caFile;
        long connectTimeoutSeconds = 20;
        // The deadline of one whole transfer, connect included (a server that
        // trickles just above the low speed cannot hold the run for ever);
        // 0: none.
        long totalTimeoutSeconds = 30 * 60;
        // A transfer that stays below lowSpeedBytesPerSecond for
        // lowSpeedSeconds is aborted (a stalled server cannot hang the run).
        long lowSpeedBytesPerSecond = 512;
        long lowSpeedSeconds = 30;
        std::int64_t maxFileBytes = std::int64_t{1} << 30;
        long maxRedirects = 5;
    };

    // A libcurl write or header callback and the data it is called with.
    struct Receiver {
        curl_write_callback function = nullptr;
        void* data = nullptr;
    };

    enum class End {
        Finished,  // libcurl ended the transfer: see result()
        Aborted,   // the idle callback returned false or threw
        Failed,    // the handle could not be set up or run
    };

    // libcurl, loaded and with its global state set up once per process and
    // never torn down (other parts of the program may still hold handles at
    // exit); nullptr when the library cannot be loaded or set up.
    static const CurlApi* library() noexcept;

    // A transfer in `multi`; false (operator bool) when libcurl gave no handle.
    CurlTransfer(const CurlApi& curl, CURLM* multi);
    ~CurlTransfer();
    CurlTransfer(CurlTransfer&& other) noexcept;
    CurlTransfer& operator=(CurlTransfer&& other) noexcept;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    explicit operator bool() const noexcept { return static_cast<bool>(m_easy); }

    // Runs the transfer of `url` with `options` to its end, the body to
    // `body` and the header lines to `headers`; `idle` (when set) is called
    // about every 20 ms meanwhile and returns false to abort.
    End run(const std::string& url, const Options& options, Receiver body, Receiver headers,
            const std::function<bool()>& idle) noexcept;

    // libcurl's result for a Finished transfer; CURLE_OK before.
    CURLcode result() const noexcept { return m_result; }
    // The status of the final response so far; 0 before any.
    long responseCode() const noexcept;
    // The final response's Content-Length; -1 when it has none (yet).
    std::int64_t contentLength() const noexcept;
    // The final response's HTTP version (CURL_HTTP_VERSION_*).
    long httpVersion() const noexcept;
    // libcurl's own words for result(): its error buffer, or the code's text.
    std::string errorText() const;

  private:
    bool setUp(const std::string& url, const Options& options, Receiver body,
               Receiver headers) noexcept;
    void detach() noexcept;

    struct EasyCleanup {
        const CurlApi* curl;
        void operator()(CURL* easy) const noexcept { curl->easyCleanup(easy); }
    };

    const CurlApi* m_curl;
    CURLM* m_multi;
    // Where libcurl puts its account of a failure; on the heap, so that its
    // address, which libcurl holds, survives a move. It outlives the handle.
    std::unique_ptr<char[]> m_errorText;
    std::unique_ptr<CURL, EasyCleanup> m_easy;
    bool m_attached = false;  // the easy handle is in the multi handle
    CURLcode m_result = CURLE_OK;
};

}  // namespace kelvo
