#pragma once
// What one download did, for the updater's log: the URL, the cause of its
// outcome as data (what happened and the numbers that go with it: the HTTP
// status, libcurl's code and words, the system's error and the file it
// concerns, the bytes), the value Download returns for it, and one line in
// words. Both the value and the words are looked up from the cause (see
// downloadcause.h), never inferred from each other.
//
// A plain copyable record, filled by the downloader. describe and the set
// functions throw std::bad_alloc only; downloadResult never throws.
#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "update/download/downloadcause.h"

namespace kelvo {

struct TransferRecord : DownloadResults {
    using Cause = DownloadCause;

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
