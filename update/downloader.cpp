#include "update/downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <random>
#include <utility>

#include "update/curlapi.h"

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

// The window gets its events at least this often while a transfer runs.
constexpr auto kIdleInterval = std::chrono::milliseconds(20);

// The receive buffer of the curl command line; smaller buffers cost
// throughput on fast links.
constexpr long kReceiveBufferBytes = 100 * 1024;

constexpr long kHttpOk = 200;

constexpr std::int64_t kWritebackBytes = 8 * 1024 * 1024;

// libcurl, loaded and with its global state set up once per process and never
// torn down (other parts of the program may still hold handles at exit);
// nullptr when the library cannot be loaded or set up.
const CurlApi* curlReady() noexcept {
    static const CurlApi* const ready = []() noexcept -> const CurlApi* {
        const CurlApi* api = CurlApi::get();
        if (api == nullptr || api->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return api;
    }();
    return ready;
}

// Handles exist only once curlReady() has succeeded, so the table is there.
struct EasyCleanup {
    void operator()(CURL* easy) const noexcept { CurlApi::get()->easyCleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// A POSIX file descriptor as the "pointer" of a unique_ptr.
struct FileDescriptor {
    int value = -1;
    FileDescriptor() = default;
    FileDescriptor(std::nullptr_t) {}
    explicit FileDescriptor(int fd) : value(fd < 0 ? -1 : fd) {}
    explicit operator bool() const { return value >= 0; }
    friend bool operator==(FileDescriptor a, FileDescriptor b) { return a.value == b.value; }
    friend bool operator==(FileDescriptor a, std::nullptr_t) { return a.value < 0; }
};
struct FileDescriptorClose {
    using pointer = FileDescriptor;
    void operator()(FileDescriptor fd) const noexcept { ::close(fd.value); }
};
using UniqueFd = std::unique_ptr<FileDescriptor, FileDescriptorClose>;

// Splits a local path into its folder and file name ("a/b" -> "a", "b").
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The temporary file that receives a body. It lies in the target's folder so
// that the final rename cannot cross file systems, and it is removed unless
// the download was committed.
class PartFile {
  public:
    PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() {
        m_fd.reset();
        if (!m_path.empty() && !m_committed) ::unlink(m_path.c_str());
    }

    // Creates the file next to targetPath; false when that is impossible
    // (missing folder, no permission, ...).
    bool create(const std::string& targetPath) {
        auto [folder, name] = splitPath(targetPath);
        if (name.empty()) return false;
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            static constexpr char kHex[] = "0123456789abcdef";
            std::string suffix;
            for (auto bits = random(); suffix.size() < 12; bits >>= 4) suffix += kHex[bits & 15];
            std::string path = folder + "/." + name + ".part-" + suffix;
            // 0666 and the process umask: the same mode as any new file.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_fd.reset(FileDescriptor(fd));
                m_path = std::move(path);
                m_folder = std::move(folder);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    int fd() const { return m_fd.get().value; }

    // Flushes the body to disk and renames it over targetPath.
    bool commit(const std::string& targetPath) {
        if (::fsync(fd()) != 0) return false;
        if (::close(m_fd.release().value) != 0) return false;
        if (::rename(m_path.c_str(), targetPath.c_str()) != 0) return false;
        m_committed = true;
        // The rename itself reaches the disk with the folder's metadata; the
        // file is in place either way, so a failure here is not reported.
        UniqueFd folder(
            FileDescriptor(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        if (folder) ::fsync(folder.get().value);
        return true;
    }

  private:
    std::string m_path;
    std::string m_folder;
    UniqueFd m_fd;
    bool m_committed = false;
};

// What the write callback knows about the body.
struct BodySink {
    enum class Refusal { None, Status, TooLarge, LocalFile };

    const CurlApi* curl = nullptr;
    CURL* easy = nullptr;
    int fd = -1;
    std::int64_t maxBytes = 0;  // 0 or less: no cap
    std::int64_t written = 0;
    std::int64_t flushedUpTo = 0;  // writeback started for the bytes before this
    Refusal refusal = Refusal::None;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const std::size_t length = size * count;
    // Only a 200 answer carries the file; the body of anything else (an error
    // page, a redirect that was not followed) never reaches the disk.
    long status = 0;
    sink.curl->easyGetinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != kHttpOk) {
        sink.refusal = BodySink::Refusal::Status;
        return CURL_WRITEFUNC_ERROR;
    }
    // The Content-Length is checked by libcurl before the body; this catches
    // bodies sent without one.
    if (sink.maxBytes > 0 && static_cast<std::int64_t>(length) > sink.maxBytes - sink.written) {
        sink.refusal = BodySink::Refusal::TooLarge;
        return CURL_WRITEFUNC_ERROR;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(sink.fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            sink.refusal = BodySink::Refusal::LocalFile;
            return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<std::size_t>(n);
    }
    sink.written += static_cast<std::int64_t>(length);
    // Start the disk writes while the transfer goes on, so that the final
    // fsync finds little left to do (and dirty pages do not pile up).
    if (sink.written - sink.flushedUpTo >= kWritebackBytes) {
        ::sync_file_range(sink.fd, sink.flushedUpTo, sink.written - sink.flushedUpTo,
                          SYNC_FILE_RANGE_WRITE);
        sink.flushedUpTo = sink.written;
    }
    return length;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::tolower(c) != prefix[i]) return false;
    }
    return true;
}

// Keeps an easy handle in the multi handle for the length of one transfer.
class Attachment {
  public:
    Attachment(const CurlApi& curl, CURLM* multi, CURL* easy)
        : m_curl(curl), m_multi(multi), m_easy(easy) {}
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment() { m_curl.multiRemoveHandle(m_multi, m_easy); }

  private:
    const CurlApi& m_curl;
    CURLM* m_multi;
    CURL* m_easy;
};

}  // namespace

void Downloader::MultiCleanup::operator()(CURLM* multi) const noexcept {
    CurlApi::get()->multiCleanup(multi);
}

Downloader::Downloader() : Downloader(Options{}) {}
Downloader::Downloader(Options options) : m_options(std::move(options)) {}
Downloader::~Downloader() = default;
Downloader::Downloader(Downloader&&) noexcept = default;
Downloader& Downloader::operator=(Downloader&&) noexcept = default;

void Downloader::setIdleCallback(std::function<bool()> idle) { m_idle = std::move(idle); }

std::int32_t Downloader::Download(const std::string& url, const std::string& localPath) noexcept {
    // The idle callback runs the caller's event loop, which could call back in.
    if (m_busy) return kSetupFailed;
    m_busy = true;
    struct BusyReset {
        bool& busy;
        ~BusyReset() { busy = false; }
    } busyReset{m_busy};

    try {
        if (!startsWithNoCase(url, "https://")) return kRefusedUrl;
        const CurlApi* const api = curlReady();
        if (api == nullptr) return kSetupFailed;
        const CurlApi& curl = *api;
        if (!m_multi) {
            m_multi.reset(curl.multiInit());
            if (!m_multi) return kSetupFailed;
        }

        PartFile part;
        if (!part.create(localPath)) return kLocalFileError;

        EasyHandle easy(curl.easyInit());
        if (!easy) return kSetupFailed;
        CURL* e = easy.get();
        BodySink sink;
        sink.curl = &curl;
        sink.easy = e;
        sink.fd = part.fd();
        sink.maxBytes = m_options.maxFileBytes;

        CURLcode set = CURLE_OK;
        auto option = [&](CURLoption name, auto value) {
            if (set == CURLE_OK) set = curl.easySetopt(e, name, value);
        };
        option(CURLOPT_URL, url.c_str());
        option(CURLOPT_PROTOCOLS_STR, "https");
        option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        option(CURLOPT_FOLLOWLOCATION, 1L);
        option(CURLOPT_MAXREDIRS, m_options.maxRedirects);
        option(CURLOPT_SSL_VERIFYPEER, 1L);
        option(CURLOPT_SSL_VERIFYHOST, 2L);
        option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (!m_options.caFile.empty()) {
            option(CURLOPT_CAINFO, m_options.caFile.c_str());
            option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        option(CURLOPT_CONNECTTIMEOUT, m_options.connectTimeoutSeconds);
        option(CURLOPT_LOW_SPEED_LIMIT, m_options.lowSpeedBytesPerSecond);
        option(CURLOPT_LOW_SPEED_TIME, m_options.lowSpeedSeconds);
        if (m_options.maxFileBytes > 0) {
            option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_options.maxFileBytes));
        }
        option(CURLOPT_FAILONERROR, 1L);
        option(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        option(CURLOPT_USERAGENT, "kelvo-update");
        option(CURLOPT_WRITEFUNCTION, &writeBody);
        option(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
        if (set != CURLE_OK) return kSetupFailed;

        CURLM* multi = m_multi.get();
        if (curl.multiAddHandle(multi, e) != CURLM_OK) return kSetupFailed;
        Attachment attachment(curl, multi, e);

        // The transfer runs in this thread; between two rounds of socket work
        // the caller gets its idle call, so its window stays alive.
        auto nextIdle = Clock::now();
        for (;;) {
            int running = 0;
            if (curl.multiPerform(multi, &running) != CURLM_OK) return kSetupFailed;
            if (running == 0) break;
            auto now = Clock::now();
            if (now >= nextIdle) {
                if (m_idle) {
                    bool goOn = false;
                    try {
                        goOn = m_idle();
                    } catch (...) {
                        goOn = false;
                    }
                    if (!goOn) return kAborted;
                    now = Clock::now();
                }
                nextIdle = now + kIdleInterval;
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextIdle - now).count();
            if (curl.multiPoll(multi, nullptr, 0, static_cast<int>(wait < 0 ? 0 : wait), nullptr) !=
                CURLM_OK) {
                return kSetupFailed;
            }
        }

        CURLcode result = CURLE_FAILED_INIT;
        int queued = 0;
        while (CURLMsg* message = curl.multiInfoRead(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                result = message->data.result;
            }
        }

        long status = 0;
        curl.easyGetinfo(e, CURLINFO_RESPONSE_CODE, &status);
        switch (sink.refusal) {
            case BodySink::Refusal::LocalFile:
                return kLocalFileError;
            case BodySink::Refusal::TooLarge:
                return kTooLarge;
            case BodySink::Refusal::Status:
                return static_cast<std::int32_t>(status);
            case BodySink::Refusal::None:
                break;
        }
        if (result == CURLE_HTTP_RETURNED_ERROR && status >= 400) {
            return static_cast<std::int32_t>(status);
        }
        if (result != CURLE_OK) return -static_cast<std::int32_t>(result);
        if (status != kHttpOk) {
            // HTTP statuses have three digits, so this can never read as 1.
            return status >= 100 && status <= 999 ? static_cast<std::int32_t>(status)
                                                  : kSetupFailed;
        }
        curl_off_t announced = -1;
        curl.easyGetinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced >= 0 && announced != sink.written) return kIncomplete;

        if (!part.commit(localPath)) return kLocalFileError;
        return kSuccess;
    } catch (...) {
        // Only allocation failures get here; the part file is already gone.
        return kSetupFailed;
    }
}

}  // namespace kelvo
