#pragma once
// One HTTPS transfer through libcurl, for the downloader: the easy handle with
// its options (https only, also for redirects; verified; bounded in time and
// size), run inside the downloader's multi handle. libcurl does its socket
// and TLS work on a thread of its own (the transfer thread) while the
// caller's thread takes the body bytes from it through a BodyPipe, hands them
// to the body receiver and gets its idle calls; receiving and writing the
// file thus overlap, and the file is written from the caller's thread only.
// The object keeps libcurl's result and its own account of a failure.
//
// Ownership: the object owns its easy handle and libcurl's error text for it,
// and keeps the handle in the multi handle from run() until it goes. The
// multi handle, the receivers and the idle callback belong to the caller
// and must outlive the object. Move-only (not while run() is under way).
// Nothing here throws but the constructor and errorText (std::bad_alloc).
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "update/download/bodypipe.h"
#include "update/download/curlapi.h"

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

    // Where the body goes, in the caller's thread: told of each response as
    // the first byte of its body comes (a response after a redirect or a
    // repeated request is a new one), then given the bytes. Either call
    // refuses the body by returning false.
    class BodyReceiver {
      public:
        // A response's body begins: its status and its Content-Length (-1
        // when it announces none).
        virtual bool respond(long status, std::int64_t length) noexcept = 0;
        // The next bytes of that body.
        virtual bool receive(std::span<const char> bytes) noexcept = 0;

      protected:
        ~BodyReceiver() = default;
    };

    // A libcurl header callback and the data it is called with, for the
    // header lines. Called in the transfer thread, so what it fills in may
    // be read once run() has returned, not before.
    struct HeaderReceiver {
        curl_write_callback function = nullptr;
        void* data = nullptr;
    };

    enum class End {
        Finished,  // libcurl ended the transfer: see result()
        Aborted,   // the idle callback returned false or threw
        Failed,    // the handle could not be set up or run, or no thread could be started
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
    // in the caller's thread about every 20 ms meanwhile and returns false to
    // abort. A body receiver that refuses the body ends the transfer as a
    // write callback would in libcurl itself: result() is then
    // CURLE_WRITE_ERROR.
    End run(const std::string& url, const Options& options, BodyReceiver& body,
            HeaderReceiver headers, const std::function<bool()>& idle) noexcept;

    // libcurl's result for a Finished transfer; CURLE_OK before.
    CURLcode result() const noexcept { return m_result; }
    // After run() (the body receiver learns them from respond()):
    // the final response's status, 0 when none came;
    long responseCode() const noexcept;
    // its Content-Length, -1 when it announced none;
    std::int64_t contentLength() const noexcept;
    // its HTTP version (CURL_HTTP_VERSION_*).
    long httpVersion() const noexcept;
    // libcurl's own words for result(): its error buffer, or the code's text.
    std::string errorText() const;

  private:
    // The status and Content-Length of the response whose body comes; the
    // serial number tells one response from the next.
    struct Response {
        unsigned serial = 0;
        long status = 0;
        std::int64_t length = -1;
    };

    bool setUp(const std::string& url, const Options& options) noexcept;
    void detach() noexcept;
    // The transfer thread: libcurl's rounds of socket work until the
    // transfer ends or m_stop is set; closes the pipe at its end.
    void perform(BodyPipe& pipe) noexcept;
    // libcurl's header callback, in the transfer thread: notes where a
    // response begins, and passes the line on to the header receiver.
    static std::size_t receiveHeader(char* data, std::size_t size, std::size_t count,
                                     void* transfer) noexcept;
    // libcurl's write callback, in the transfer thread: into the pipe, after
    // publishing the response at the first byte of its body.
    static std::size_t receiveBody(char* data, std::size_t size, std::size_t count,
                                   void* transfer) noexcept;
    // The pipe's consumer, in the caller's thread: to the body receiver,
    // which is told of a newly published response before its bytes.
    static bool deliverBody(void* transfer, std::span<const char> bytes) noexcept;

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

    // While run() is under way. The transfer thread owns the easy handle
    // then; what the caller's thread learns of the response comes through
    // m_response, which the transfer thread sets before it pushes the first
    // byte of that response's body.
    BodyPipe* m_pipe = nullptr;
    BodyReceiver* m_body = nullptr;
    HeaderReceiver m_headers;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_performFailed{false};
    bool m_responseBegins = false;  // the transfer thread's: a status line came
    std::mutex m_responseMutex;
    Response m_response;          // under m_responseMutex
    unsigned m_responseTold = 0;  // the caller's thread's: the serial last told
};

}  // namespace kelvo
