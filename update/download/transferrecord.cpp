#include "update/download/transferrecord.h"

#include <charconv>
#include <system_error>
#include <utility>

namespace kelvo {
namespace {

using Cause = TransferRecord::Cause;

// The cause a libcurl error stands for. A redirect is the only way an https
// URL meets another scheme, and "nothing received" after a status line can
// only be a body of no bytes.
Cause causeOf(CURLcode code, long httpStatus) noexcept {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Cause::RefusedRedirect;
        case CURLE_FAILED_INIT:
            return Cause::SetupFailed;
        case CURLE_URL_MALFORMAT:
            return Cause::MalformedUrl;
        case CURLE_PARTIAL_FILE:
            return Cause::Incomplete;
        case CURLE_GOT_NOTHING:
            return httpStatus == 0 ? Cause::NoResponse : Cause::EmptyBody;
        case CURLE_OPERATION_TIMEDOUT:
            return Cause::TimedOut;
        case CURLE_ABORTED_BY_CALLBACK:
            return Cause::Aborted;
        case CURLE_TOO_MANY_REDIRECTS:
            return Cause::TooManyRedirects;
        case CURLE_PEER_FAILED_VERIFICATION:
            return Cause::UntrustedServer;
        case CURLE_FILESIZE_EXCEEDED:
            return Cause::TooLarge;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return Cause::ConnectionFailed;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Cause::TlsFailed;
        default:
            return Cause::TransferFailed;
    }
}

// Hex digits of a hash that the log shows: enough to tell two files apart.
constexpr std::size_t kHashPrefix = 16;

// The system's words for an errno value ("No such file or directory").
std::string systemReason(int error) { return std::generic_category().message(error); }

// Seconds with two decimals and a point whatever the locale ("0.41"): the
// log is read in the same way everywhere.
std::string twoDecimals(double seconds) {
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

void TransferRecord::setLibcurlFailure(CURLcode code, std::string text) {
    cause = causeOf(code, httpStatus);
    curlCode = code;
    detail = std::move(text);
}

void TransferRecord::setLocalFailure(Cause localCause, std::string path, int error) {
    cause = localCause;
    file = std::move(path);
    systemError = error;
}

std::int32_t TransferRecord::downloadResult() const noexcept {
    switch (cause) {
        case Cause::Success:
            return kSuccess;
        case Cause::HttpStatus:
            return static_cast<std::int32_t>(httpStatus);
        case Cause::RefusedUrl:
        case Cause::RefusedRedirect:
            return kRefusedUrl;
        case Cause::SetupFailed:
            return kSetupFailed;
        case Cause::MalformedUrl:
            return kMalformedUrl;
        case Cause::Incomplete:
            return kIncomplete;
        case Cause::EmptyBody:
        case Cause::NoResponse:
            return kEmptyBody;
        case Cause::TimedOut:
            return kTimedOut;
        case Cause::Aborted:
            return kAborted;
        case Cause::TooManyRedirects:
            return kTooManyRedirects;
        case Cause::UntrustedServer:
            return kUntrustedServer;
        case Cause::TooLarge:
            return kTooLarge;
        case Cause::LongerThanExpected:
        case Cause::ShorterThanExpected:
            return kWrongLength;
        case Cause::WrongHash:
            return kWrongHash;
        case Cause::CannotHash:
            return kSetupFailed;
        case Cause::ConnectionFailed:
        case Cause::TlsFailed:
        case Cause::TransferFailed:
            return -static_cast<std::int32_t>(curlCode);
        case Cause::NoFileName:
        case Cause::CannotCreate:
        case Cause::CannotWrite:
        case Cause::NoRoom:
        case Cause::CannotFlush:
        case Cause::CannotClose:
        case Cause::JournalStays:
        case Cause::CannotRename:
        case Cause::CannotFlushFolder:
            return kLocalFileError;
    }
    return kSetupFailed;
}

std::string TransferRecord::describe() const {
    // libcurl's reason follows the cause when it gave one.
    auto withDetail = [this](std::string words) {
        if (!detail.empty()) words += ": " + detail;
        return words;
    };
    auto localFile = [this](std::string operation) {
        return "local file error: " + operation + file + ": " + systemReason(systemError);
    };
    switch (cause) {
        case Cause::Success:
            return std::to_string(httpStatus) + ", " + std::to_string(bytes) + " bytes in " +
                   twoDecimals(seconds) + " s";
        case Cause::HttpStatus:
            return "HTTP status " + std::to_string(httpStatus);
        case Cause::RefusedUrl:
            return "refused URL (not https)";
        case Cause::RefusedRedirect:
            return "refused redirect (not https)";
        case Cause::SetupFailed:
            return "setup failed";
        case Cause::MalformedUrl:
            return withDetail("malformed URL");
        case Cause::Incomplete:
            return "incomplete body (" + std::to_string(bytes) + " bytes received)";
        case Cause::EmptyBody:
            return "empty body";
        case Cause::NoResponse:
            return withDetail("no response");
        case Cause::TimedOut:
            return withDetail("time-out");
        case Cause::Aborted:
            return "aborted";
        case Cause::TooManyRedirects:
            return "too many redirects";
        case Cause::UntrustedServer:
            return withDetail("TLS verification failure");
        case Cause::TooLarge:
            return "size cap exceeded";
        case Cause::ConnectionFailed:
            return withDetail("connection failed");
        case Cause::TlsFailed:
            return withDetail("TLS failure");
        case Cause::TransferFailed:
            return withDetail("transfer failed (libcurl error " + std::to_string(curlCode) + ")");
        case Cause::LongerThanExpected:
            return "longer than the signed manifest says: more than " +
                   std::to_string(expectedLength) + " bytes";
        case Cause::ShorterThanExpected:
            return "shorter than the signed manifest says: " +
                   (announced >= 0 ? std::to_string(announced) + " bytes announced"
                                   : std::to_string(bytes) + " bytes received") +
                   ", " + std::to_string(expectedLength) + " expected";
        case Cause::WrongHash:
            return "SHA-256 differs from the signed manifest's: expected " +
                   expectedHash.substr(0, kHashPrefix) + "..., received " +
                   receivedHash.substr(0, kHashPrefix) + "...";
        case Cause::CannotHash:
            return "cannot compute the SHA-256 (libcrypto)";
        case Cause::NoFileName:
            return "local file error: the local path names no file: " + file;
        case Cause::CannotCreate:
            return localFile("cannot create the temporary file in ");
        case Cause::CannotWrite:
            return localFile("cannot write the temporary file ");
        case Cause::NoRoom:
            return "local file error: not enough free space for the file: " +
                   std::to_string(needed) + " bytes needed, " + std::to_string(available) +
                   " bytes free";
        case Cause::CannotFlush:
            return localFile("cannot flush the temporary file ");
        case Cause::CannotClose:
            return localFile("cannot close the temporary file ");
        case Cause::JournalStays:
            return localFile("cannot remove the journal ");
        case Cause::CannotRename:
            return localFile("cannot rename the temporary file to ");
        case Cause::CannotFlushFolder:
            return localFile("cannot flush the folder ");
    }
    return "unknown cause";
}

}  // namespace kelvo
