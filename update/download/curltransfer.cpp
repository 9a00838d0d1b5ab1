#include "update/download/curltransfer.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

// The window gets its events at least this often while a transfer runs.
constexpr auto kIdleInterval = std::chrono::milliseconds(20);

// The receive buffer of the curl command line; smaller buffers cost
// throughput on fast links.
constexpr long kReceiveBufferBytes = 100 * 1024;

// Between the transfer thread and the file. Small enough to stay in the
// processor's cache from the copy in to the write out (a ring of several MiB
// cost more time in cache misses than it saved in stalls); the socket's own
// buffer holds what arrives while the disk holds a write up. The batch that
// wakes the writer keeps its wake-ups (and write calls) few.
constexpr std::size_t kPipeBytes = 1024 * 1024;
constexpr std::size_t kPipeBatch = 128 * 1024;

// The transfer thread waits for its sockets this long at most between
// rounds; libcurl shortens it to its own timers, and run() wakes it early
// to stop it.
constexpr int kPollMilliseconds = 1000;

// Starts the transfer thread with every signal blocked, so that the
// process's signals go to its other threads, and a SIGPIPE that a write to
// a closed socket raises in this thread stays pending instead of ending the
// process (libcurl is told not to handle signals itself: CURLOPT_NOSIGNAL).
std::optional<std::thread> startThread(CurlTransfer* transfer,
                                       void (*body)(CurlTransfer*, BodyPipe*),
                                       BodyPipe* pipe) noexcept {
    sigset_t all, before;
    sigfillset(&all);
    if (::pthread_sigmask(SIG_SETMASK, &all, &before) != 0) return std::nullopt;
    std::optional<std::thread> thread;
    try {
        thread.emplace(body, transfer, pipe);
    } catch (...) {
        // No thread could be had: the transfer fails as a setup failure.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}

}  // namespace

const CurlApi* CurlTransfer::library() noexcept {
    static const CurlApi* const ready = []() noexcept -> const CurlApi* {
        const CurlApi* api = CurlApi::get();
        if (api == nullptr || api->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return api;
    }();
    return ready;
}

CurlTransfer::CurlTransfer(const CurlApi& curl, CURLM* multi)
    : m_curl(&curl),
      m_multi(multi),
      m_errorText(new char[CURL_ERROR_SIZE]()),
      m_easy(curl.easyInit(), EasyCleanup{&curl}) {}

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

bool CurlTransfer::setUp(const std::string& url, const Options& options) noexcept {
    CURL* e = m_easy.get();
    CURLcode set = CURLE_OK;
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
        option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    option(CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    option(CURLOPT_TIMEOUT, std::max(options.totalTimeoutSeconds, 0L));
    option(CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
    option(CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    if (options.maxFileBytes > 0) {
        option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxFileBytes));
    }
    option(CURLOPT_FAILONERROR, 1L);
    option(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    option(CURLOPT_USERAGENT, "kelvo-update");
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_WRITEFUNCTION, &CurlTransfer::receiveBody);
    option(CURLOPT_WRITEDATA, this);
    option(CURLOPT_HEADERFUNCTION, &CurlTransfer::receiveHeader);
    option(CURLOPT_HEADERDATA, this);
    return set == CURLE_OK;
}

std::size_t CurlTransfer::receiveHeader(char* data, std::size_t size, std::size_t count,
                                        void* transfer) noexcept {
    auto* self = static_cast<CurlTransfer*>(transfer);
    // Each response, one that answers a redirect or a repeated request among
    // them, starts with its status line.
    if (std::string_view(data, size * count).starts_with("HTTP/")) self->m_responseBegins = true;
    const HeaderReceiver& headers = self->m_headers;
    return headers.function ? headers.function(data, size, count, headers.data) : size * count;
}

std::size_t CurlTransfer::receiveBody(char* data, std::size_t size, std::size_t count,
                                      void* transfer) noexcept {
    auto* self = static_cast<CurlTransfer*>(transfer);
    if (self->m_responseBegins) {
        self->m_responseBegins = false;
        long status = 0;
        curl_off_t announced = -1;
        self->m_curl->easyGetinfo(self->m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
        self->m_curl->easyGetinfo(self->m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                  &announced);
        const std::lock_guard lock(self->m_responseMutex);
        self->m_response = {self->m_response.serial + 1, status, announced};
    }
    const std::size_t length = size * count;
    return self->m_pipe->push({data, length}) ? length : CURL_WRITEFUNC_ERROR;
}

bool CurlTransfer::deliverBody(void* transfer, std::span<const char> bytes) noexcept {
    auto* self = static_cast<CurlTransfer*>(transfer);
    Response response;
    {
        const std::lock_guard lock(self->m_responseMutex);
        response = self->m_response;
    }
    // The latest response, told before the bytes that follow. libcurl hands
    // over the body of the final response only (a followed redirect's page is
    // skipped), so the bytes of two responses do not meet in the pipe; were
    // they to, the later response would be told before the earlier one's last
    // bytes.
    if (response.serial != self->m_responseTold) {
        self->m_responseTold = response.serial;
        if (!self->m_body->respond(response.status, response.length)) return false;
    }
    return self->m_body->receive(bytes);
}

void CurlTransfer::perform(BodyPipe& pipe) noexcept {
    for (;;) {
        int running = 0;
        if (m_curl->multiPerform(m_multi, &running) != CURLM_OK) {
            m_performFailed = true;
            break;
        }
        if (running == 0 || m_stop) break;
        if (m_curl->multiPoll(m_multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
            m_performFailed = true;
            break;
        }
        if (m_stop) break;
    }
    pipe.close();
}

CurlTransfer::End CurlTransfer::run(const std::string& url, const Options& options,
                                    BodyReceiver& body, HeaderReceiver headers,
                                    const std::function<bool()>& idle) noexcept {
    if (!m_easy || m_attached || !setUp(url, options)) return End::Failed;
    std::optional<BodyPipe> pipe;
    try {
        pipe.emplace(kPipeBytes, kPipeBatch);
    } catch (...) {
        return End::Failed;
    }
    if (m_curl->multiAddHandle(m_multi, m_easy.get()) != CURLM_OK) return End::Failed;
    m_attached = true;
    m_pipe = &*pipe;
    m_body = &body;
    m_headers = headers;
    m_stop = false;
    m_performFailed = false;
    // Also a body without a status line before it is a response's.
    m_responseBegins = true;
    m_response = {};
    m_responseTold = 0;
    auto thread = startThread(
        this, [](CurlTransfer* self, BodyPipe* bytes) { self->perform(*bytes); }, m_pipe);
    if (!thread) {
        m_pipe = nullptr;
        return End::Failed;
    }

    // The caller's thread writes what arrives and, between writes, gets its
    // idle call, so its window stays alive.
    End end = End::Finished;
    bool refused = false;
    auto nextIdle = Clock::now();
    for (;;) {
        if (!pipe->deliver(nextIdle, &CurlTransfer::deliverBody, this)) {
            refused = true;
            break;
        }
        if (pipe->finished()) break;
        auto now = Clock::now();
        if (now >= nextIdle) {
            if (idle) {
                bool goOn = false;
                try {
                    goOn = idle();
                } catch (...) {
                    goOn = false;
                }
                if (!goOn) {
                    end = End::Aborted;
                    break;
                }
                now = Clock::now();
            }
            nextIdle = now + kIdleInterval;
        }
    }

    // A refused body or an abort stops the transfer thread: its write
    // callback fails once the pipe is cancelled, and the wake-up ends its
    // wait for the sockets.
    m_stop = true;
    pipe->cancel();
    m_curl->multiWakeup(m_multi);
    thread->join();
    m_pipe = nullptr;

    if (end == End::Aborted) return end;
    if (m_performFailed) return End::Failed;
    m_result = CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = m_curl->multiInfoRead(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy.get()) {
            m_result = message->data.result;
        }
    }
    // The receiver may have refused the last bytes after libcurl was done.
    if (refused) m_result = CURLE_WRITE_ERROR;
    return End::Finished;
}

long CurlTransfer::responseCode() const noexcept {
    long status = 0;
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
    if (m_errorText && m_errorText[0] != '\0') return m_errorText.get();
    return m_curl->easyStrerror(m_result);
}

}  // namespace kelvo
