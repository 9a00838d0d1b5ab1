#pragma once
// What one download did, for the updater's log: the URL, the cause of its
// outcome as data (what happened and the numbers that go with it: the HTTP
// status, libcurl's code and words, the system's error and the file it
// concerns, the bytes), the value Download returns for it, and one line in
// words. Both the value and the words are looked up from the cause, never
// inferred from each other.
//
// A plain copyable record, filled by the downloader. describe and the set
// functions throw std::bad_alloc only; downloadResult never throws.
#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace kelvo {

struct TransferRecord {
    // Download's result values (documented with Downloader, which repeats
    // them under its own name).
    static constexpr std::int32_t kSuccess = 1;
    static constexpr std::int32_t kLocalFileError = 0;
    static constexpr std::int32_t kRefusedUrl = -CURLE_UNSUPPORTED_PROTOCOL;
    static constexpr std::int32_t kSetupFailed = -CURLE_FAILED_INIT;
    static constexpr std::int32_t kMalformedUrl = -CURLE_URL_MALFORMAT;
    static constexpr std::int32_t kIncomplete = -CURLE_PARTIAL_FILE;
    static constexpr std::int32_t kEmptyBody = -CURLE_GOT_NOTHING;
    static constexpr std::int32_t kTimedOut = -CURLE_OPERATION_TIMEDOUT;
    static constexpr std::int32_t kAborted = -CURLE_ABORTED_BY_CALLBACK;
    static constexpr std::int32_t kTooManyRedirects = -CURLE_TOO_MANY_REDIRECTS;
    static constexpr std::int32_t kUntrustedServer = -CURLE_PEER_FAILED_VERIFICATION;
    static constexpr std::int32_t kTooLarge = -CURLE_FILESIZE_EXCEEDED;
    // The body is not the file that the caller expected (a signed manifest's
    // length or SHA-256): no libcurl code says so.
    static constexpr std::int32_t kWrongLength = -1001;
    static constexpr std::int32_t kWrongHash = -1002;

    enum class Cause {
        Success,
        HttpStatus,       // the final response was not 200 (httpStatus)
        RefusedUrl,       // the URL given is not https
        RefusedRedirect,  // libcurl refused a redirect to another scheme
        SetupFailed,      // libcurl could not start, out of memory, or a nested call
        MalformedUrl,
        Incomplete,  // cut short, or only the closed connection ended the body
        EmptyBody,   // a 200 answer with a body of no bytes
        NoResponse,  // the server hung up without answering
        TimedOut,
        Aborted,  // by the idle callback
        TooManyRedirects,
        UntrustedServer,   // the certificate failed verification
        TooLarge,          // beyond the size cap
        ConnectionFailed,  // curlCode: resolving, connecting, sending, receiving
        TlsFailed,         // curlCode: the handshake or the TLS set-up
        TransferFailed,    // curlCode: any other libcurl error
        // Checks against what the caller expected (Downloader::Expected).
        LongerThanExpected,   // more bytes arrived, or were announced, than expectedLength
        ShorterThanExpected,  // fewer bytes ended the body, or were announced (bytes, announced)
        WrongHash,            // the SHA-256 differs (expectedHash, receivedHash)
        CannotHash,           // the SHA-256 could not be computed (libcrypto missing)
        // Local file errors: `file` names the file or folder, systemError the errno.
        NoFileName,         // the local path ends in a separator (no errno)
        CannotCreate,       // the temporary file, in the folder `file`
        CannotWrite,        // the temporary file `file`
        NoRoom,             // the announced length beyond the free space (needed, available)
        CannotFlush,        // the temporary file `file`
        CannotClose,        // the temporary file `file`
        JournalStays,       // the replaced file's journal `file`
        CannotRename,       // to the local path `file`
        CannotFlushFolder,  // the folder `file`, after the rename
    };

    std::string url;  // as given to Download
    // What Download returned: downloadResult(), set when the call ends.
    std::int32_t result = kSetupFailed;
    // The status of the final response (after redirects); 0 when no
    // response arrived.
    long httpStatus = 0;
    // Bytes of the final response's body written to the temporary file,
    // also when the download then failed.
    std::int64_t bytes = 0;
    // Wall time of the Download call.
    double seconds = 0.0;
    // libcurl's own words when libcurl ended the transfer with an error
    // (its error buffer, or its text for the code); empty otherwise.
    std::string detail;

    Cause cause = Cause::SetupFailed;
    CURLcode curlCode = CURLE_OK;      // libcurl's error, when libcurl ended the transfer
    int systemError = 0;               // the errno of a local file error
    std::string file;                  // the file or folder of a local file error
    std::int64_t needed = 0;           // NoRoom: the announced length
    std::int64_t available = 0;        // NoRoom: the free space
    std::int64_t expectedLength = -1;  // the length the caller expected; -1: none
    std::int64_t announced = -1;       // ShorterThanExpected: the Content-Length, when it was short
    std::string expectedHash;          // WrongHash: hex digits
    std::string receivedHash;          // WrongHash: hex digits

    // Records that libcurl ended the transfer with `code` and its words
    // `text`, and the cause that the code stands for (httpStatus must be set:
    // a code of "nothing received" after a status line is an empty body).
    void setLibcurlFailure(CURLcode code, std::string text);
    // Records a local file error.
    void setLocalFailure(Cause localCause, std::string path, int error);

    // The value Download returns for this cause (see Downloader).
    std::int32_t downloadResult() const noexcept;

    // One line for a support person, from the transfer's own facts and never
    // from the body a server sent: "200, 524288 bytes in 0.41 s", "HTTP
    // status 404", "TLS verification failure: <libcurl's reason>", ...
    std::string describe() const;
};

}  // namespace kelvo
