/*
 * Runs one HTTPS download on a libcurl easy handle inside a multi handle the caller owns, driving
 * it from the caller's thread. library() runs the global init once. The constructor makes the easy
 * handle and its error buffer. run() applies the options, adds the handle, and alternates perform
 * and poll with an idle call about every 20 ms, then takes the handle's result from the multi
 * message queue. The handle stays in the multi handle after run() returns, until detach() removes
 * it on destruction or move assignment, so the accessors can still query it.
 */
#include "update/curltransfer.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

// The window gets its events at least this often while a transfer runs.
constexpr auto kIdleInterval = std::chrono::milliseconds(20);

// The receive buffer of the curl command line; smaller buffers cost
// throughput on fast links.
constexpr long kReceiveBufferBytes = 100 * 1024;

}  // namespace

const CurlApi* CurlTransfer::library() noexcept {
    // A failed globalInit is cached as nullptr, so every later call also gets nullptr without
    // trying again.
    static const CurlApi* const ready = []() noexcept -> const CurlApi* {
        const CurlApi* api = CurlApi::get();
        if (api == nullptr || api->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return api;
    }();
    return ready;
}

// The error buffer is value-initialised, so errorText() sees an empty string until libcurl writes
// into it. If easyInit returns null, operator bool is false and run() returns Failed.
CurlTransfer::CurlTransfer(const CurlApi& curl, CURLM* multi)
    : m_curl(&curl),
      m_multi(multi),
      m_errorText(new char[CURL_ERROR_SIZE]()),
      m_easy(curl.easyInit(), EasyCleanup{&curl}) {}

// The destructor body runs before the members are destroyed, so the handle leaves the multi handle
// before the deleter cleans it up.
CurlTransfer::~CurlTransfer() { detach(); }

CurlTransfer::CurlTransfer(CurlTransfer&& other) noexcept
    : m_curl(other.m_curl),
      m_multi(other.m_multi),
      m_errorText(std::move(other.m_errorText)),
      m_easy(std::move(other.m_easy)),
      m_attached(std::exchange(other.m_attached, false)),
      m_result(other.m_result) {}

CurlTransfer& CurlTransfer::operator=(CurlTransfer&& other) noexcept {
    if (this != &other) {
        // The old handle is removed from the multi handle before the unique_ptr assignment frees
        // it.
        detach();
        m_curl = other.m_curl;
        m_multi = other.m_multi;
        m_errorText = std::move(other.m_errorText);
        m_easy = std::move(other.m_easy);
        m_attached = std::exchange(other.m_attached, false);
        m_result = other.m_result;
    }
    return *this;
}

void CurlTransfer::detach() noexcept {
    if (m_attached) m_curl->multiRemoveHandle(m_multi, m_easy.get());
    m_attached = false;
}

bool CurlTransfer::setUp(const std::string& url, const Options& options, Receiver body,
                         Receiver headers) noexcept {
    CURL* e = m_easy.get();
    CURLcode set = CURLE_OK;
    // Once one setopt fails, the remaining options are skipped and set keeps that first error, so
    // setUp returns false.
    auto option = [&](CURLoption name, auto value) {
        if (set == CURLE_OK) set = m_curl->easySetopt(e, name, value);
    };
    option(CURLOPT_ERRORBUFFER, m_errorText.get());
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    option(CURLOPT_FOLLOWLOCATION, 1L);
    option(CURLOPT_MAXREDIRS, options.maxRedirects);
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.caFile.empty()) {
        option(CURLOPT_CAINFO, options.caFile.c_str());
        // A null CAPATH keeps libcurl from also trusting a default certificate directory next to
        // caFile.
        option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    option(CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    // A negative total timeout is clamped to 0, which libcurl reads as no limit.
    option(CURLOPT_TIMEOUT, std::max(options.totalTimeoutSeconds, 0L));
    option(CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
    option(CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    // A cap of 0 or less sets no limit. The default of 1 << 30 is 1073741824 bytes.
    if (options.maxFileBytes > 0) {
        option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxFileBytes));
    }
    option(CURLOPT_FAILONERROR, 1L);
    option(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    option(CURLOPT_USERAGENT, "kelvo-update");
    option(CURLOPT_WRITEFUNCTION, body.function);
    option(CURLOPT_WRITEDATA, body.data);
    option(CURLOPT_HEADERFUNCTION, headers.function);
    option(CURLOPT_HEADERDATA, headers.data);
    return set == CURLE_OK;
}

CurlTransfer::End CurlTransfer::run(const std::string& url, const Options& options, Receiver body,
                                    Receiver headers, const std::function<bool()>& idle) noexcept {
    // A handle still attached from an earlier run makes a second run() fail.
    if (!m_easy || m_attached || !setUp(url, options, body, headers)) return End::Failed;
    if (m_curl->multiAddHandle(m_multi, m_easy.get()) != CURLM_OK) return End::Failed;
    m_attached = true;

    // Between two rounds of socket work the caller gets its idle call, so
    // its window stays alive.
    auto nextIdle = Clock::now();
    for (;;) {
        int running = 0;
        if (m_curl->multiPerform(m_multi, &running) != CURLM_OK) return End::Failed;
        if (running == 0) break;
        auto now = Clock::now();
        if (now >= nextIdle) {
            if (idle) {
                bool goOn = false;
                try {
                    goOn = idle();
                } catch (...) {
                    goOn = false;
                }
                // An abort leaves the handle attached; the destructor or move assignment detaches
                // it.
                if (!goOn) return End::Aborted;
                // Reading the clock again keeps the time spent in idle out of the next 20 ms
                // interval.
                now = Clock::now();
            }
            nextIdle = now + kIdleInterval;
        }
        // Example: idle ran 7 ms ago, so nextIdle - now is 13 ms and the poll waits at most 13 ms.
        // It returns sooner if a socket becomes ready.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextIdle - now).count();
        if (m_curl->multiPoll(m_multi, nullptr, 0, static_cast<int>(wait < 0 ? 0 : wait),
                              nullptr) != CURLM_OK) {
            return End::Failed;
        }
    }

    // FAILED_INIT remains the result if no DONE message for this handle is found. Messages for
    // other handles are read and dropped.
    m_result = CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = m_curl->multiInfoRead(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy.get()) {
            m_result = message->data.result;
        }
    }
    return End::Finished;
}

long CurlTransfer::responseCode() const noexcept {
    long status = 0;
    // If the getinfo call fails, its result is ignored and status stays 0.
    if (m_easy) m_curl->easyGetinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::int64_t CurlTransfer::contentLength() const noexcept {
    curl_off_t announced = -1;
    if (m_easy) m_curl->easyGetinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    return announced;
}

long CurlTransfer::httpVersion() const noexcept {
    long version = CURL_HTTP_VERSION_NONE;
    if (m_easy) m_curl->easyGetinfo(m_easy.get(), CURLINFO_HTTP_VERSION, &version);
    return version;
}

std::string CurlTransfer::errorText() const {
    // libcurl fills the buffer only on failure; otherwise the text comes from the code in
    // m_result.
    if (m_errorText && m_errorText[0] != '\0') return m_errorText.get();
    return m_curl->easyStrerror(m_result);
}

}  // namespace kelvo
