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
//     (".<name>.part-<12 hex digits>", see AtomicFile), is flushed to disk
//     and then renamed over the local path. A failure leaves no temporary file
//     behind and never touches an existing file at the local path (but for a
//     folder that cannot be flushed after the rename, see kLocalFileError). A
//     body whose announced length does not fit in the free space fails before
//     any of it is written. The folder of the local path must exist; it is
//     never created. Only a process killed during a transfer leaves its
//     temporary file; removeLeftovers clears those.
//   - A step before the rename: the caller may name one (BeforeReplace; the
//     update run removes a database's rollback journal there). It runs
//     after the body was checked and flushed and before the rename; when it
//     fails, the download fails and the file at the local path stays. A
//     failure before that point (any failure of the transfer) never runs it.
//   - As expected: when the caller knows the file's exact length and SHA-256
//     (Expected, from a signed release manifest), a body of another length
//     fails as soon as that shows (an announced length that differs, or the
//     first byte beyond it), and the SHA-256, computed while the body
//     arrives, must match before the file is put in place. Neither a longer
//     nor a shorter body, nor one with another hash, is ever renamed over
//     the local path.
//   - Responsive: Download returns only when the transfer has ended, and
//     meanwhile calls the idle callback in the caller's thread about every
//     20 ms; returning false aborts. libcurl receives (and decrypts) on a
//     thread of its own; the file is written, flushed and renamed from the
//     caller's thread alone.
//
// A proxy named in the environment (https_proxy, no_proxy) is used the way
// libcurl does by default. One object serves one thread at a time.
//
// Download puts together its parts: the transfer (CurlTransfer), the body's
// way to the temporary file (BodySink, AtomicFile), the check that the body is
// whole (BodyFraming), and the record of what happened (TransferRecord, with
// every cause, its result value and its words listed once in downloadcause.h).
//
// Nothing in this class throws except the constructor, setIdleCallback and
// describe (std::bad_alloc only). Download never throws.
#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/sha256.h"
#include "update/download/bodysink.h"
#include "update/download/curltransfer.h"
#include "update/download/transferrecord.h"

namespace kelvo {

class Downloader : public DownloadResults {
  public:
    // Download's result values (kSuccess, kLocalFileError, ...) come from
    // DownloadResults, where each is declared and documented once.

    using Options = CurlTransfer::Options;
    // What the caller knows of the file before it arrives.
    struct Expected {
        std::optional<std::int64_t> length;    // its exact length in bytes
        std::optional<Sha256::Digest> sha256;  // its SHA-256
    };
    // What one Download call did, for the updater's log.
    using Transfer = TransferRecord;
    // The caller's step just before the new file is renamed over the local
    // path: removing the replaced database's rollback journal, which would
    // otherwise be played back into the new file (the step must put its
    // removal on disk itself). `journal` names that journal in the log when
    // the step fails; the download then fails as kLocalFileError.
    struct BeforeReplace {
        std::function<std::error_code()> step;
        std::string journal;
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

    // Fetches url (https://host[:port]/path) into localPath, running
    // `beforeReplace` (when it has a step) just before the rename. See the
    // result values (DownloadResults); 1 and only 1 means success.
    // lastTransfer() then tells what happened.
    std::int32_t Download(const std::string& url, const std::string& localPath,
                          const Expected& expected = {},
                          const BeforeReplace& beforeReplace = {}) noexcept;

    // Fetches a small file into `body` (replacing what it held), with the
    // same guarantees but for the file: nothing is written to the disk, and
    // a body of more than maxBytes (announced or sent) fails as kTooLarge.
    // `body` holds what arrived, also after a failure. Same result values.
    std::int32_t Fetch(const std::string& url, std::int64_t maxBytes, std::string& body) noexcept;

    const Options& options() const { return m_options; }

    // The Transfer of the last Download call, refused ones included; before
    // the first, one with an empty url.
    const Transfer& lastTransfer() const noexcept { return m_last; }

    // The transfer's line for the log (TransferRecord::describe).
    static std::string describe(const Transfer& transfer);

    // Removes what a process killed during a download to localPath left
    // behind: the temporary files ".<name>.part-<12 hex digits>" in
    // localPath's folder, for localPath's file name and no other (see
    // AtomicFile::removeLeftovers). Call it only while no download to
    // localPath runs, in this process or another one.
    static void removeLeftovers(const std::string& localPath) noexcept;

  private:
    // A call's bookkeeping around `body`, which fills in record's cause and
    // what goes with it.
    template <class Body>
    std::int32_t keepRecord(const std::string& url, const Body& body) noexcept;
    // Download and Fetch without their bookkeeping.
    void run(const std::string& url, const std::string& localPath, const Expected& expected,
             const BeforeReplace& beforeReplace, Transfer& record) noexcept;
    void runToMemory(const std::string& url, std::int64_t maxBytes, std::string& body,
                     Transfer& record) noexcept;
    // libcurl and the multi handle, ready for a transfer of `url`; nullptr
    // with the record's cause set when not.
    const CurlApi* prepare(const std::string& url, Transfer& record) noexcept;
    // Runs `transfer` into `sink` and judges it: true when the body is whole
    // and as expected. `partPath` names the temporary file in the record.
    bool receive(const std::string& url, CurlTransfer& transfer, BodySink& sink,
                 const Expected& expected, Transfer& record, const std::string& partPath) noexcept;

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
