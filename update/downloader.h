#pragma once
// The download component: fetches one file over HTTPS and puts it at a local
// path, all or nothing. The update run owns one object for its whole length
// and calls Download once per file.
//
// Guarantees of Download:
//   - HTTPS only. The server certificate and host name are verified (against
//     the system store, or only against Options::caFile when that is set).
//     Redirects are followed to https URLs only, at most Options::maxRedirects.
//   - Bounded: a connect time-out, an abort when the transfer stays below a
//     low speed for a while, a deadline for the whole transfer, and a cap on
//     the size of one file.
//   - Complete: only a body whose end the server marked counts, that is one
//     that met its Content-Length, a chunked one that arrived with its last
//     chunk, or any body over HTTP/2 or later (which frame every body). A body
//     that only the closed connection ended may have been cut off and fails,
//     however whole it looks; so does an empty body.
//   - Atomic: the body goes into a temporary file next to the local path
//     (".<name>.part-<12 hex digits>"), is flushed to disk and then renamed
//     over the local path. A failure leaves no temporary file behind and never
//     touches an existing file at the local path (but for a folder that
//     cannot be flushed after the rename, see kLocalFileError). A body whose
//     announced length does not fit in the free space fails before any of
//     it is written. The folder of the local
//     path must exist; it is never created. Only a process killed during a
//     transfer leaves its temporary file; removeLeftovers clears those.
//   - No stale journal: a SQLite rollback journal of the file being replaced
//     ("<local path>-journal", as a process killed in a transaction leaves
//     it) is removed just before the rename, and that removal is on disk
//     before the rename, so that it can never be played back into the new
//     file. When it cannot be removed, the download fails. A failure before
//     that point (any failure of the transfer) leaves the journal alone.
//   - Responsive: the transfer runs in the caller's thread, and the idle
//     callback is called about every 20 ms meanwhile; returning false aborts.
//
// A proxy named in the environment (https_proxy, no_proxy) is used the way
// libcurl does by default. One object serves one thread at a time.
// Nothing in this class throws except the constructor, setIdleCallback and
// describe (std::bad_alloc only). Download never throws.
#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelvo {

class Downloader {
  public:
    // Result values of Download. Any value but kSuccess is a failure.
    //   1              the complete file now lies at the local path
    //   0              local file error: the folder is missing, the announced
    //                  body does not fit in the free space of its file system,
    //                  the temporary file could not be created, written,
    //                  flushed or renamed, the replaced file's journal could
    //                  not be removed, or the folder could not be flushed
    //                  after the rename (the file then lies at the local path
    //                  but may not survive a crash)
    //   100..599       the server's final HTTP status when it was not 200
    //                  (404, 500, ...); the body is never written
    //   negative       -(libcurl error code) for transport and TLS failures,
    //                  among them:
    static constexpr std::int32_t kSuccess = 1;
    static constexpr std::int32_t kLocalFileError = 0;
    // Not an https URL (also as a redirect target).
    static constexpr std::int32_t kRefusedUrl = -CURLE_UNSUPPORTED_PROTOCOL;
    // libcurl could not start, out of memory, or Download called re-entrantly.
    static constexpr std::int32_t kSetupFailed = -CURLE_FAILED_INIT;
    static constexpr std::int32_t kMalformedUrl = -CURLE_URL_MALFORMAT;
    // The body was shorter (or longer) than its Content-Length, a chunked body
    // was cut off, or nothing but the closed connection marked its end.
    static constexpr std::int32_t kIncomplete = -CURLE_PARTIAL_FILE;
    // The server answered 200 with a body of no bytes at all.
    static constexpr std::int32_t kEmptyBody = -CURLE_GOT_NOTHING;
    // Connect time-out, the transfer stayed below the low speed too long, or
    // it was still under way at its deadline.
    static constexpr std::int32_t kTimedOut = -CURLE_OPERATION_TIMEDOUT;
    // The idle callback returned false (or threw).
    static constexpr std::int32_t kAborted = -CURLE_ABORTED_BY_CALLBACK;
    static constexpr std::int32_t kTooManyRedirects = -CURLE_TOO_MANY_REDIRECTS;
    // Certificate not issued by a trusted CA, expired, or for another host.
    static constexpr std::int32_t kUntrustedServer = -CURLE_PEER_FAILED_VERIFICATION;
    // The file is larger than Options::maxFileBytes.
    static constexpr std::int32_t kTooLarge = -CURLE_FILESIZE_EXCEEDED;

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

    Downloader();
    explicit Downloader(Options options);
    ~Downloader();

    Downloader(Downloader&&) noexcept;
    Downloader& operator=(Downloader&&) noexcept;
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Called repeatedly while a transfer runs, in the thread that called
    // Download. The caller processes its window events there and returns
    // false to abort the transfer (for instance when the window's Close
    // button was pressed); it should not end the process from inside the
    // callback, so that the temporary file is removed. A callback that throws
    // aborts the transfer as well. A Download called from inside the callback
    // returns kSetupFailed at once.
    void setIdleCallback(std::function<bool()> idle);

    // Fetches url (https://host[:port]/path) into localPath. See the result
    // values above; 1 and only 1 means success. lastTransfer() then tells
    // what happened.
    std::int32_t Download(const std::string& url, const std::string& localPath) noexcept;

    const Options& options() const { return m_options; }

    // What one Download call did, for the updater's log.
    struct Transfer {
        std::string url;  // as given to Download
        std::int32_t result = kSetupFailed;
        // The status of the final response (after redirects); 0 when no
        // response arrived.
        long httpStatus = 0;
        // Bytes of the final response's body written to the temporary file,
        // also when the download then failed.
        std::int64_t bytes = 0;
        // Wall time of the Download call.
        double seconds = 0.0;
        // Why it failed, in the words of whoever noticed: libcurl's error text
        // when libcurl ended the transfer with an error, or for a local file
        // error the file operation, its file and the system's reason. Empty
        // otherwise: a success, an HTTP status, an abort, or a failure the
        // downloader found on its own rather than libcurl.
        std::string detail;
    };

    // The Transfer of the last Download call, refused ones included; before
    // the first, one with an empty url.
    const Transfer& lastTransfer() const noexcept { return m_last; }

    // One line in words for a support person, from the transfer's own facts
    // and never from the body a server sent: "200, 524288 bytes in 0.41 s",
    // "HTTP status 404", "TLS verification failure: <libcurl's reason>", ...
    static std::string describe(const Transfer& transfer);

    // Removes what a process killed during a download to localPath left
    // behind: the temporary files ".<name>.part-<12 hex digits>" in
    // localPath's folder, for localPath's file name and no other. Only
    // regular files and symbolic links of exactly that name go (a link as the
    // link itself); folders and anything else stay. Call it only while no
    // download to localPath runs, in this process or another one.
    static void removeLeftovers(const std::string& localPath) noexcept;

  private:
    // Download without its bookkeeping; fills the httpStatus, bytes and
    // detail of record.
    std::int32_t run(const std::string& url, const std::string& localPath,
                     Transfer& record) noexcept;

    struct MultiCleanup {
        void operator()(CURLM* multi) const noexcept;
    };

    Options m_options;
    std::function<bool()> m_idle;
    // The multi handle (CURLM) lives as long as the object so that the run's
    // downloads share one connection cache.
    std::unique_ptr<CURLM, MultiCleanup> m_multi;
    bool m_busy = false;
    Transfer m_last;
};

}  // namespace kelvo
