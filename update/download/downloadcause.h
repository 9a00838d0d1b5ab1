#pragma once
// Every way a download ends, each declared once: its cause, the value
// Download returns for it and its words in the update log. A new cause is
// one row of KELVO_DOWNLOAD_CAUSES (and, when no value below fits it, one
// value here); where it happens, the downloader sets it. The libcurl codes,
// the temporary file's stages and the framing's verdicts are each turned
// into a cause by one function of their own (transferrecord.cpp,
// downloader.cpp).
#include <curl/curl.h>

#include <cstdint>

namespace kelvo {

// The values Download returns. Any value but kSuccess is a failure.
//   1              the complete file now lies at the local path
//   0              local file error: the folder is missing, the announced
//                  body does not fit in the free space of its file system,
//                  the temporary file could not be created, written,
//                  flushed or renamed, the caller's step before the
//                  rename failed (Downloader::BeforeReplace: the replaced
//                  database's journal stays), or the folder could not be flushed
//                  after the rename (the file then lies at the local path
//                  but may not survive a crash)
//   100..599       the server's final HTTP status when it was not 200
//                  (404, 500, ...); the body is never written
//   negative       -(libcurl error code) for transport and TLS failures,
//                  among them:
struct DownloadResults {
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
    // The server answered 200 with a body of no bytes at all, or did not
    // answer at all.
    static constexpr std::int32_t kEmptyBody = -CURLE_GOT_NOTHING;
    // Connect time-out, the transfer stayed below the low speed too long, or
    // it was still under way at its deadline.
    static constexpr std::int32_t kTimedOut = -CURLE_OPERATION_TIMEDOUT;
    // The idle callback returned false (or threw).
    static constexpr std::int32_t kAborted = -CURLE_ABORTED_BY_CALLBACK;
    static constexpr std::int32_t kTooManyRedirects = -CURLE_TOO_MANY_REDIRECTS;
    // Certificate not issued by a trusted CA, expired, or for another host.
    static constexpr std::int32_t kUntrustedServer = -CURLE_PEER_FAILED_VERIFICATION;
    // The file is larger than Options::maxFileBytes (or Fetch's limit).
    static constexpr std::int32_t kTooLarge = -CURLE_FILESIZE_EXCEEDED;
    // The body is not the file that the caller expected, and no libcurl code
    // says so: its length is not Expected::length (longer or shorter), or its
    // SHA-256 is not Expected::sha256.
    static constexpr std::int32_t kWrongLength = -1001;
    static constexpr std::int32_t kWrongHash = -1002;
};

// X(Name, result, words), one row a cause. `result` and `words` are read
// inside TransferRecord (see transferrecord.cpp): they may name its fields
// and the words' helpers there: withDetail (libcurl's reason after the
// words, when it gave one), localFile (an operation on `file` and the
// system's reason), hashPrefix and twoDecimals.
// clang-format off
#define KELVO_DOWNLOAD_CAUSES(X)                                                                 \
    X(Success, kSuccess,                                                                         \
      std::to_string(httpStatus) + ", " + std::to_string(bytes) + " bytes in " +                 \
          twoDecimals(seconds) + " s")                                                           \
    /* the final response was not 200 (httpStatus) */                                           \
    X(HttpStatus, static_cast<std::int32_t>(httpStatus),                                         \
      "HTTP status " + std::to_string(httpStatus))                                               \
    /* the URL given is not https */                                                             \
    X(RefusedUrl, kRefusedUrl, "refused URL (not https)")                                        \
    /* libcurl refused a redirect to another scheme */                                           \
    X(RefusedRedirect, kRefusedUrl, "refused redirect (not https)")                              \
    /* libcurl could not start, out of memory, or a nested call */                               \
    X(SetupFailed, kSetupFailed, "setup failed")                                                 \
    X(MalformedUrl, kMalformedUrl, withDetail("malformed URL"))                                  \
    /* cut short, or only the closed connection ended the body */                                \
    X(Incomplete, kIncomplete, "incomplete body (" + std::to_string(bytes) + " bytes received)") \
    /* a 200 answer with a body of no bytes */                                                   \
    X(EmptyBody, kEmptyBody, "empty body")                                                       \
    /* the server hung up without answering */                                                   \
    X(NoResponse, kEmptyBody, withDetail("no response"))                                         \
    X(TimedOut, kTimedOut, withDetail("time-out"))                                               \
    /* by the idle callback */                                                                   \
    X(Aborted, kAborted, "aborted")                                                              \
    X(TooManyRedirects, kTooManyRedirects, "too many redirects")                                 \
    /* the certificate failed verification */                                                    \
    X(UntrustedServer, kUntrustedServer, withDetail("TLS verification failure"))                 \
    /* beyond the size cap */                                                                    \
    X(TooLarge, kTooLarge, "size cap exceeded")                                                  \
    /* curlCode: resolving, connecting, sending, receiving */                                    \
    X(ConnectionFailed, -static_cast<std::int32_t>(curlCode), withDetail("connection failed"))   \
    /* curlCode: the handshake or the TLS set-up */                                              \
    X(TlsFailed, -static_cast<std::int32_t>(curlCode), withDetail("TLS failure"))                \
    /* curlCode: any other libcurl error */                                                      \
    X(TransferFailed, -static_cast<std::int32_t>(curlCode),                                      \
      withDetail("transfer failed (libcurl error " + std::to_string(curlCode) + ")"))            \
    /* Checks against what the caller expected (Downloader::Expected). */                        \
    /* more bytes arrived, or were announced, than expectedLength */                             \
    X(LongerThanExpected, kWrongLength,                                                          \
      "longer than the signed manifest says: more than " + std::to_string(expectedLength) +      \
          " bytes")                                                                              \
    /* fewer bytes ended the body, or were announced (bytes, announced) */                       \
    X(ShorterThanExpected, kWrongLength,                                                         \
      "shorter than the signed manifest says: " +                                                \
          (announced >= 0 ? std::to_string(announced) + " bytes announced"                       \
                          : std::to_string(bytes) + " bytes received") +                         \
          ", " + std::to_string(expectedLength) + " expected")                                   \
    /* the SHA-256 differs (expectedHash, receivedHash) */                                       \
    X(WrongHash, kWrongHash,                                                                     \
      "SHA-256 differs from the signed manifest's: expected " + hashPrefix(expectedHash) +       \
          "..., received " + hashPrefix(receivedHash) + "...")                                   \
    /* the SHA-256 could not be computed (libcrypto missing) */                                  \
    X(CannotHash, kSetupFailed, "cannot compute the SHA-256 (libcrypto)")                        \
    /* Local file errors: `file` names the file or folder, systemError the errno. */             \
    /* the local path ends in a separator (no errno) */                                          \
    X(NoFileName, kLocalFileError, "local file error: the local path names no file: " + file)    \
    /* the temporary file, in the folder `file` */                                               \
    X(CannotCreate, kLocalFileError, localFile("cannot create the temporary file in "))          \
    /* the temporary file `file` */                                                              \
    X(CannotWrite, kLocalFileError, localFile("cannot write the temporary file "))               \
    /* the announced length beyond the free space (needed, available) */                         \
    X(NoRoom, kLocalFileError,                                                                   \
      "local file error: not enough free space for the file: " + std::to_string(needed) +        \
          " bytes needed, " + std::to_string(available) + " bytes free")                         \
    /* the temporary file `file` */                                                              \
    X(CannotFlush, kLocalFileError, localFile("cannot flush the temporary file "))               \
    /* the temporary file `file` */                                                              \
    X(CannotClose, kLocalFileError, localFile("cannot close the temporary file "))               \
    /* the replaced file's journal `file` */                                                     \
    X(JournalStays, kLocalFileError, localFile("cannot remove the journal "))                    \
    /* to the local path `file` */                                                               \
    X(CannotRename, kLocalFileError, localFile("cannot rename the temporary file to "))          \
    /* the folder `file`, after the rename */                                                    \
    X(CannotFlushFolder, kLocalFileError, localFile("cannot flush the folder "))
// clang-format on

// Why a download ended as it did.
enum class DownloadCause {
#define KELVO_DOWNLOAD_CAUSE_NAME(name, result, words) name,
    KELVO_DOWNLOAD_CAUSES(KELVO_DOWNLOAD_CAUSE_NAME)
#undef KELVO_DOWNLOAD_CAUSE_NAME
};

}  // namespace kelvo
