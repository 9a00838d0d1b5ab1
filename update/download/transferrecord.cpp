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

// The hex digits of a hash that the log shows: enough to tell two files
// apart.
std::string hashPrefix(const std::string& hex) { return hex.substr(0, 16); }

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
#define KELVO_DOWNLOAD_CAUSE_RESULT(name, result, words) \
    case Cause::name:                                    \
        return result;
        KELVO_DOWNLOAD_CAUSES(KELVO_DOWNLOAD_CAUSE_RESULT)
#undef KELVO_DOWNLOAD_CAUSE_RESULT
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
#define KELVO_DOWNLOAD_CAUSE_WORDS(name, result, words) \
    case Cause::name:                                   \
        return words;
        KELVO_DOWNLOAD_CAUSES(KELVO_DOWNLOAD_CAUSE_WORDS)
#undef KELVO_DOWNLOAD_CAUSE_WORDS
    }
    return "unknown cause";
}

}  // namespace kelvo
