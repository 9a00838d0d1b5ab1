#include "update/downloader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/foldersync.h"
#include "base/strings.h"
#include "base/uniquefd.h"
#include "update/curlapi.h"
#include "update/fileinstall.h"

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

struct DirectoryClose {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using UniqueDirectory = std::unique_ptr<DIR, DirectoryClose>;

// Splits a local path into its folder and file name ("a/b" -> "a", "b").
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The temporary file of <name> is "." + name + ".part-" + 12 lowercase hex
// digits. The file that receives a body and the clean-up after a killed run
// both go by these, so that a leftover is always recognised and nothing else
// ever is.
constexpr std::string_view kPartInfix = ".part-";
constexpr std::size_t kPartSuffixDigits = 12;
constexpr std::string_view kHexDigits = "0123456789abcdef";

std::string partFileName(const std::string& name, std::uint64_t bits) {
    std::string part = "." + name;
    part += kPartInfix;
    for (std::size_t i = 0; i < kPartSuffixDigits; ++i, bits >>= 4) part += kHexDigits[bits & 15];
    return part;
}

bool isPartFileName(std::string_view entry, std::string_view name) {
    if (entry.size() != 1 + name.size() + kPartInfix.size() + kPartSuffixDigits) return false;
    if (entry[0] != '.' || entry.substr(1, name.size()) != name) return false;
    entry.remove_prefix(1 + name.size());
    if (entry.substr(0, kPartInfix.size()) != kPartInfix) return false;
    entry.remove_prefix(kPartInfix.size());
    return std::all_of(entry.begin(), entry.end(),
                       [](char c) { return kHexDigits.find(c) != std::string_view::npos; });
}

// The system's words for an errno value ("No such file or directory").
std::string systemReason(int error) { return std::generic_category().message(error); }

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
    // (missing folder, no permission, ...), and error() says why.
    bool create(const std::string& targetPath) {
        auto [folder, name] = splitPath(targetPath);
        if (name.empty()) return fail("the local path names no file: " + targetPath);
        std::random_device seed;
        std::mt19937_64 random(seed());
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            std::string path = folder + "/" + partFileName(name, random());
            // 0666 and the process umask: the same mode as any new file.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_fd.reset(fd);
                m_path = std::move(path);
                m_folder = std::move(folder);
                return true;
            }
            error = errno;
        }
        return fail(error, "cannot create the temporary file in ", folder);
    }

    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }
    // Why create or commit failed, for the log.
    const std::string& error() const { return m_error; }

    // Flushes the body to disk and renames it over targetPath, after removing
    // the replaced file's rollback journal.
    bool commit(const std::string& targetPath) {
        if (::fsync(fd()) != 0) return fail(errno, "cannot flush the temporary file ", m_path);
        if (::close(m_fd.release()) != 0) {
            return fail(errno, "cannot close the temporary file ", m_path);
        }
        if (const auto error = removeStaleJournal(targetPath)) {
            return fail(error.value(), "cannot remove the journal ", targetPath + "-journal");
        }
        if (::rename(m_path.c_str(), targetPath.c_str()) != 0) {
            return fail(errno, "cannot rename the temporary file to ", targetPath);
        }
        m_committed = true;
        // The rename reaches the disk with the folder's entries: a folder
        // that cannot be flushed may lose the file in a crash.
        if (const auto error = syncFolder(m_folder)) {
            return fail(error.value(), "cannot flush the folder ", m_folder);
        }
        return true;
    }

  private:
    // The errno comes first and as a value, read before anything builds the
    // message (which may change errno).
    bool fail(int error, const char* what, const std::string& subject) {
        return fail(what + subject + ": " + systemReason(error));
    }
    bool fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    std::string m_path;
    std::string m_folder;
    std::string m_error;
    UniqueFd m_fd;
    bool m_committed = false;
};

// What the headers of the final response say about the end of its body.
// libcurl passes the header lines of every response on the way (redirects,
// interim 1xx answers, a proxy's CONNECT answer) and the trailers after a
// chunked body; each status line starts afresh, and trailers are ignored.
struct Framing {
    bool inHeaders = false;
    bool inTransferEncoding = false;  // the previous line was Transfer-Encoding
    // The last transfer coding named is "chunked": libcurl then finds the end
    // of the body itself and fails a body cut short.
    bool chunked = false;
};

// Notes the codings of a Transfer-Encoding value (or of a continuation line).
// Elements are separated by commas and may carry parameters after ';'; only
// the last non-empty one counts.
void noteCodings(Framing& framing, std::string_view value) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view element = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        element = element.substr(0, element.find(';'));
        const auto first = element.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) continue;
        element = element.substr(first, element.find_last_not_of(" \t\r\n") - first + 1);
        framing.chunked = equalsNoCase(element, "chunked");
    }
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& framing = *static_cast<Framing*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.empty()) return length;
    if (line.substr(0, 5) == "HTTP/") {
        framing = Framing{};
        framing.inHeaders = true;
        return length;
    }
    if (!framing.inHeaders) return length;
    if (line == "\r\n" || line == "\n") {
        framing.inHeaders = false;
        return length;
    }
    if (line[0] == ' ' || line[0] == '\t') {
        // An old-style folded continuation of the previous header's value.
        if (framing.inTransferEncoding) noteCodings(framing, line);
        return length;
    }
    const auto colon = line.find(':');
    framing.inTransferEncoding =
        colon != std::string_view::npos && equalsNoCase(line.substr(0, colon), "transfer-encoding");
    if (framing.inTransferEncoding) noteCodings(framing, line.substr(colon + 1));
    return length;
}

// What the write callback knows about the body.
struct BodySink {
    enum class Refusal { None, Status, TooLarge, LocalFile, NoRoom };

    const CurlApi* curl = nullptr;
    CURL* easy = nullptr;
    int fd = -1;
    std::int64_t maxBytes = 0;  // 0 or less: no cap
    std::int64_t written = 0;
    std::int64_t flushedUpTo = 0;  // writeback started for the bytes before this
    Refusal refusal = Refusal::None;
    int writeError = 0;  // the errno of a failed write
    // The announced length and the free space of the file's file system,
    // when the body did not fit.
    std::int64_t needed = 0;
    std::int64_t available = 0;
};

// Whether the announced body fits on the file system of the temporary file,
// beside everything already there (the files staged before it among them).
// A courtesy to the user, who learns at once what is short, rather than
// after a long transfer; a write that fails all the same still fails the
// download.
bool roomForBody(BodySink& sink) {
    curl_off_t announced = -1;
    sink.curl->easyGetinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    struct statvfs fileSystem {};
    if (announced <= 0 || ::fstatvfs(sink.fd, &fileSystem) != 0) return true;
    const auto available = static_cast<std::int64_t>(fileSystem.f_bavail) *
                           static_cast<std::int64_t>(fileSystem.f_frsize);
    if (announced <= available) return true;
    sink.needed = announced;
    sink.available = available;
    return false;
}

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
    if (sink.written == 0 && !roomForBody(sink)) {
        sink.refusal = BodySink::Refusal::NoRoom;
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
            sink.writeError = errno;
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

// Seconds with two decimals and a point whatever the locale ("0.41"): the
// log is read in the same way everywhere.
std::string twoDecimals(double seconds) {
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(text, end) : std::string("?");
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

void Downloader::removeLeftovers(const std::string& localPath) noexcept {
    try {
        const auto [folder, name] = splitPath(localPath);
        if (name.empty()) return;
        UniqueDirectory directory(::opendir(folder.c_str()));
        if (!directory) return;
        const int folderFd = ::dirfd(directory.get());
        // Collected first: the listing is not disturbed by its own removals.
        std::vector<std::string> leftovers;
        while (const dirent* entry = ::readdir(directory.get())) {
            if (isPartFileName(entry->d_name, name)) leftovers.emplace_back(entry->d_name);
        }
        for (const auto& leftover : leftovers) {
            struct stat info {};
            if (::fstatat(folderFd, leftover.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // unlinkat without AT_REMOVEDIR never removes a folder, even one
            // that took the name after the check.
            if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
                ::unlinkat(folderFd, leftover.c_str(), 0);
            }
        }
    } catch (...) {
        // Out of memory: the leftovers stay until the next run.
    }
}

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
    const auto start = Clock::now();
    Transfer record;
    std::int32_t result = kSetupFailed;
    // The idle callback runs the caller's event loop, which could call back in.
    // Such a call is recorded as well, and the outer one overwrites it when it
    // ends.
    if (!m_busy) {
        m_busy = true;
        result = run(url, localPath, record);
        m_busy = false;
    }
    record.result = result;
    record.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    try {
        record.url = url;
    } catch (...) {
        // Out of memory: the log goes without the URL.
    }
    m_last = std::move(record);
    return result;
}

std::int32_t Downloader::run(const std::string& url, const std::string& localPath,
                             Transfer& record) noexcept {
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
        if (!part.create(localPath)) {
            record.detail = part.error();
            return kLocalFileError;
        }

        // libcurl's own account of a failure; it must outlive the handle.
        char errorText[CURL_ERROR_SIZE] = {};
        EasyHandle easy(curl.easyInit());
        if (!easy) return kSetupFailed;
        CURL* e = easy.get();
        BodySink sink;
        sink.curl = &curl;
        sink.easy = e;
        sink.fd = part.fd();
        sink.maxBytes = m_options.maxFileBytes;
        // What the transfer got as far as it went, on every way out from here.
        CURLcode result = CURLE_OK;
        auto finish = [&](std::int32_t outcome) {
            curl.easyGetinfo(e, CURLINFO_RESPONSE_CODE, &record.httpStatus);
            record.bytes = sink.written;
            // A failure of the write callback is ours and told in our words;
            // libcurl would only say that writing failed.
            if (outcome < 0 && result != CURLE_OK && sink.refusal == BodySink::Refusal::None) {
                record.detail = errorText[0] != '\0' ? errorText : curl.easyStrerror(result);
            }
            return outcome;
        };

        CURLcode set = CURLE_OK;
        auto option = [&](CURLoption name, auto value) {
            if (set == CURLE_OK) set = curl.easySetopt(e, name, value);
        };
        option(CURLOPT_ERRORBUFFER, static_cast<char*>(errorText));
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
        option(CURLOPT_TIMEOUT, std::max(m_options.totalTimeoutSeconds, 0L));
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
        Framing framing;
        option(CURLOPT_HEADERFUNCTION, &readHeader);
        option(CURLOPT_HEADERDATA, static_cast<void*>(&framing));
        if (set != CURLE_OK) return finish(kSetupFailed);

        CURLM* multi = m_multi.get();
        if (curl.multiAddHandle(multi, e) != CURLM_OK) return finish(kSetupFailed);
        Attachment attachment(curl, multi, e);

        // The transfer runs in this thread; between two rounds of socket work
        // the caller gets its idle call, so its window stays alive.
        auto nextIdle = Clock::now();
        for (;;) {
            int running = 0;
            if (curl.multiPerform(multi, &running) != CURLM_OK) return finish(kSetupFailed);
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
                    if (!goOn) return finish(kAborted);
                    now = Clock::now();
                }
                nextIdle = now + kIdleInterval;
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextIdle - now).count();
            if (curl.multiPoll(multi, nullptr, 0, static_cast<int>(wait < 0 ? 0 : wait), nullptr) !=
                CURLM_OK) {
                return finish(kSetupFailed);
            }
        }

        result = CURLE_FAILED_INIT;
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
                record.detail = "cannot write the temporary file " + part.path() + ": " +
                                systemReason(sink.writeError);
                return finish(kLocalFileError);
            case BodySink::Refusal::NoRoom:
                record.detail =
                    "not enough free space for the file: " + std::to_string(sink.needed) +
                    " bytes needed, " + std::to_string(sink.available) + " bytes free";
                return finish(kLocalFileError);
            case BodySink::Refusal::TooLarge:
                return finish(kTooLarge);
            case BodySink::Refusal::Status:
                return finish(static_cast<std::int32_t>(status));
            case BodySink::Refusal::None:
                break;
        }
        if (result == CURLE_HTTP_RETURNED_ERROR && status >= 400) {
            return finish(static_cast<std::int32_t>(status));
        }
        if (result != CURLE_OK) return finish(-static_cast<std::int32_t>(result));
        if (status != kHttpOk) {
            // HTTP statuses have three digits, so this can never read as 1.
            return finish(status >= 100 && status <= 999 ? static_cast<std::int32_t>(status)
                                                         : kSetupFailed);
        }
        curl_off_t announced = -1;
        curl.easyGetinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced >= 0 && announced != sink.written) return finish(kIncomplete);
        if (sink.written == 0) return finish(kEmptyBody);
        // Without a length or chunks, only the closed connection ended the
        // body (HTTP/1.x), and a connection lost in the middle looks the same.
        // HTTP/2 and later frame every body, so there it cannot happen.
        long version = CURL_HTTP_VERSION_NONE;
        curl.easyGetinfo(e, CURLINFO_HTTP_VERSION, &version);
        if (announced < 0 && !framing.chunked && version < CURL_HTTP_VERSION_2_0) {
            return finish(kIncomplete);
        }

        if (!part.commit(localPath)) {
            record.detail = part.error();
            return finish(kLocalFileError);
        }
        return finish(kSuccess);
    } catch (...) {
        // Only allocation failures get here; the part file is already gone.
        return kSetupFailed;
    }
}

std::string Downloader::describe(const Transfer& transfer) {
    const std::int32_t result = transfer.result;
    // The cause, followed by the detail when there is one.
    auto because = [&transfer](std::string cause) {
        if (!transfer.detail.empty()) cause += ": " + transfer.detail;
        return cause;
    };
    if (result == kSuccess) {
        return std::to_string(transfer.httpStatus) + ", " + std::to_string(transfer.bytes) +
               " bytes in " + twoDecimals(transfer.seconds) + " s";
    }
    if (result >= 100) return "HTTP status " + std::to_string(result);
    switch (result) {
        case kLocalFileError:
            return because("local file error");
        case kRefusedUrl:
            // The URL itself passes the check only when a redirect led away.
            return startsWithNoCase(transfer.url, "https://") ? "refused redirect (not https)"
                                                              : "refused URL (not https)";
        case kSetupFailed:
            return "setup failed";
        case kMalformedUrl:
            return because("malformed URL");
        case kIncomplete:
            return "incomplete body (" + std::to_string(transfer.bytes) + " bytes received)";
        case kEmptyBody:
            // libcurl uses the same code for a server that hung up without
            // answering at all.
            return transfer.httpStatus == 0 ? because("no response") : "empty body";
        case kTimedOut:
            return because("time-out");
        case kAborted:
            return "aborted";
        case kTooManyRedirects:
            return "too many redirects";
        case kUntrustedServer:
            return because("TLS verification failure");
        case kTooLarge:
            return "size cap exceeded";
        default:
            break;
    }
    if (result > 0) return "unknown result " + std::to_string(result);
    switch (-result) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return because("connection failed");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return because("TLS failure");
        default:
            return because("transfer failed (libcurl error " + std::to_string(-result) + ")");
    }
}

}  // namespace kelvo
