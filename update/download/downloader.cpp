/*
 * Fetches one HTTPS URL either into a file at a local path, through a temporary file that is
 * committed only after the body is judged whole and as expected, or into a string. Download and
 * Fetch both go through keepRecord, which times the call, guards against re-entry and stores the
 * resulting TransferRecord in m_last. run and runToMemory call prepare to get libcurl and the
 * shared multi handle, then receive, which runs the transfer and fills the record's cause through
 * judgeTransfer and judgeExpected. The record's cause alone decides the returned value.
 */
#include "update/download/downloader.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "base/atomicfile.h"
#include "base/foldersync.h"
#include "base/strings.h"
#include "update/download/bodyframing.h"
#include "update/download/curlapi.h"

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;
using Cause = TransferRecord::Cause;

constexpr long kHttpOk = 200;

// Records why the temporary file failed, naming the file or folder that the
// failed operation concerned.
void recordFileError(TransferRecord& record, const AtomicFile::Error& error,
                     const std::string& localPath, const std::string& partPath,
                     const std::string& journal) {
    const int code = error.code.value();
    switch (error.stage) {
        case AtomicFile::Stage::Create:
            // A file that failed to be created has no path yet, so the record names the folder it
            // was to go in; the other stages name the temporary file, the target or the journal.
            return record.setLocalFailure(
                Cause::CannotCreate, folderOf(std::filesystem::path(localPath)).string(), code);
        case AtomicFile::Stage::Write:
            return record.setLocalFailure(Cause::CannotWrite, partPath, code);
        case AtomicFile::Stage::Flush:
            return record.setLocalFailure(Cause::CannotFlush, partPath, code);
        case AtomicFile::Stage::Close:
            return record.setLocalFailure(Cause::CannotClose, partPath, code);
        case AtomicFile::Stage::BeforeRename:
            return record.setLocalFailure(Cause::JournalStays, journal, code);
        case AtomicFile::Stage::Rename:
            return record.setLocalFailure(Cause::CannotRename, localPath, code);
        case AtomicFile::Stage::FlushFolder:
            return record.setLocalFailure(Cause::CannotFlushFolder,
                                          folderOf(std::filesystem::path(localPath)).string(),
                                          code);
    }
}

// The cause of a transfer that libcurl ran to its end, as far as the
// response tells it; Cause::Success when the body may be kept.
void judgeTransfer(TransferRecord& record, const CurlTransfer& transfer, const BodySink& sink,
                   const BodyFraming& framing, const std::string& partPath) {
    // The sink's refusal is judged before libcurl's result, so the sink's own cause wins over the
    // code libcurl reports for the stopped write.
    if (const Cause refusal = sink.refusal(); refusal != Cause::Success) {
        if (refusal == Cause::CannotWrite) {
            return record.setLocalFailure(refusal, partPath, sink.writeError().code.value());
        }
        // The sink's numbers are those of its refusal, and stay unset for the others.
        record.cause = refusal;
        record.needed = sink.needed();
        record.available = sink.available();
        record.announced = sink.announced();
        return;
    }
    const CURLcode result = transfer.result();
    // receive stores the status before calling here, so setLibcurlFailure below can use it to tell
    // an empty body from no response.
    const long status = record.httpStatus;
    if (result == CURLE_HTTP_RETURNED_ERROR && status >= 400) {
        record.cause = Cause::HttpStatus;
    } else if (result != CURLE_OK) {
        record.setLibcurlFailure(result, transfer.errorText());
    } else if (status != kHttpOk) {
        // HTTP statuses have three digits, so this can never read as 1.
        record.cause = status >= 100 && status <= 999 ? Cause::HttpStatus : Cause::SetupFailed;
    } else {
        // Only a 200 response that libcurl finished cleanly reaches the framing check, which
        // weighs the announced length, the bytes written and the HTTP version.
        record.cause =
            framing.verdict(transfer.contentLength(), sink.written(), transfer.httpVersion());
    }
}

// Whether a whole body is the one the caller expected; sets the cause when
// it is not.
void judgeExpected(TransferRecord& record, BodySink& sink, const Downloader::Expected& expected) {
    // Any difference takes this cause, a longer body included: expected 1000 and written 1001 is
    // refused like written 999.
    if (expected.length && sink.written() != *expected.length) {
        record.cause = Cause::ShorterThanExpected;
        return;
    }
    if (!expected.sha256) return;
    // The sink computes the digest while the body arrives, and does so only when run asked it to;
    // an empty result gives CannotHash.
    const auto digest = sink.digest();
    if (!digest) {
        record.cause = Cause::CannotHash;
    } else if (*digest != *expected.sha256) {
        record.cause = Cause::WrongHash;
        record.expectedHash = Sha256::hex(*expected.sha256);
        record.receivedHash = Sha256::hex(*digest);
    }
}

}  // namespace

void Downloader::removeLeftovers(const std::string& localPath) noexcept {
    // AtomicFile::removeLeftovers may throw, and this function is noexcept.
    try {
        AtomicFile::removeLeftovers(localPath);
    } catch (...) {
        // Out of memory for the path: the leftovers stay until the next run.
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

template <class Body>
std::int32_t Downloader::keepRecord(const std::string& url, const Body& body) noexcept {
    // The clock starts before the re-entry check, so refused and nested calls are timed too.
    const auto start = Clock::now();
    Transfer record;
    // The idle callback runs the caller's event loop, which could call back in.
    // Such a call is recorded as well, and the outer one overwrites it when it
    // ends.
    if (!m_busy) {
        m_busy = true;
        body(record);
        m_busy = false;
    }
    // The returned value is looked up from the cause here, never set directly by body.
    record.result = record.downloadResult();
    record.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    try {
        record.url = url;
    } catch (...) {
        // Out of memory: the log goes without the URL.
    }
    // Every call, nested ones included, replaces the last record.
    m_last = std::move(record);
    return m_last.result;
}

std::int32_t Downloader::Download(const std::string& url, const std::string& localPath,
                                  const Expected& expected,
                                  const BeforeReplace& beforeReplace) noexcept {
    return keepRecord(
        url, [&](Transfer& record) { run(url, localPath, expected, beforeReplace, record); });
}

std::int32_t Downloader::Fetch(const std::string& url, std::int64_t maxBytes,
                               std::string& body) noexcept {
    return keepRecord(url, [&](Transfer& record) { runToMemory(url, maxBytes, body, record); });
}

const CurlApi* Downloader::prepare(const std::string& url, Transfer& record) noexcept {
    // The scheme is checked before libcurl is loaded, so a refused URL never touches the library.
    if (!startsWithNoCase(url, "https://")) {
        record.cause = Cause::RefusedUrl;
        return nullptr;
    }
    // Set ahead so that each nullptr return below, and a CurlTransfer that fails to set up
    // afterwards, reports SetupFailed; receive replaces it once the transfer runs.
    record.cause = Cause::SetupFailed;
    const CurlApi* const curl = CurlTransfer::library();
    if (curl == nullptr) return nullptr;
    // Created on the first call and kept, so later transfers reuse it.
    if (!m_multi) {
        m_multi.reset(curl->multiInit());
        if (!m_multi) return nullptr;
    }
    return curl;
}

bool Downloader::receive(const std::string& url, CurlTransfer& transfer, BodySink& sink,
                         const Expected& expected, Transfer& record,
                         const std::string& partPath) noexcept {
    BodyFraming framing;
    // The framing collects the response headers through receiveHeader while the transfer runs, for
    // judgeTransfer's verdict.
    const auto end =
        transfer.run(url, m_options, sink, {&BodyFraming::receiveHeader, &framing}, m_idle);
    // What the transfer got as far as it went, on every way out from here.
    record.httpStatus = transfer.responseCode();
    record.bytes = sink.written();
    // -1 when no length was expected, the record's value for none.
    record.expectedLength = expected.length.value_or(-1);
    if (end == CurlTransfer::End::Aborted) {
        record.cause = Cause::Aborted;
        return false;
    }
    if (end == CurlTransfer::End::Failed) {
        record.cause = Cause::SetupFailed;
        return false;
    }
    judgeTransfer(record, transfer, sink, framing, partPath);
    // Expectations are checked only for a body that is already whole, so a failed transfer keeps
    // its own cause.
    if (record.cause == Cause::Success) judgeExpected(record, sink, expected);
    return record.cause == Cause::Success;
}

void Downloader::run(const std::string& url, const std::string& localPath, const Expected& expected,
                     const BeforeReplace& beforeReplace, Transfer& record) noexcept {
    try {
        const CurlApi* const curl = prepare(url, record);
        if (curl == nullptr) return;
        // A path such as "dir/" has no file name and fails with system error 0.
        if (std::filesystem::path(localPath).filename().empty()) {
            return record.setLocalFailure(Cause::NoFileName, localPath, 0);
        }
        AtomicFile file;
        if (const auto error = file.create(localPath)) {
            // Creation failures name only the folder, so no temporary path or journal is passed.
            return recordFileError(record, error, localPath, {}, {});
        }
        CurlTransfer transfer(*curl, m_multi.get());
        if (!transfer) return;
        // The sink gets the size cap, the expected length, and whether to compute a SHA-256.
        BodySink sink(file, {m_options.maxFileBytes, expected.length, expected.sha256.has_value()});
        // On false the commit is skipped, so neither the caller's step nor the rename runs.
        if (!receive(url, transfer, sink, expected, record, file.path())) return;
        // commit runs beforeReplace.step before the rename; its failing stage picks the cause in
        // recordFileError.
        if (const auto error = file.commit(beforeReplace.step)) {
            recordFileError(record, error, localPath, file.path(), beforeReplace.journal);
        }
    } catch (...) {
        // Only allocation failures get here; the temporary file is already gone.
        record.cause = Cause::SetupFailed;
    }
}

void Downloader::runToMemory(const std::string& url, std::int64_t maxBytes, std::string& body,
                             Transfer& record) noexcept {
    // Cleared before any check, so even a refused URL leaves the string empty.
    body.clear();
    try {
        const CurlApi* const curl = prepare(url, record);
        if (curl == nullptr) return;
        CurlTransfer transfer(*curl, m_multi.get());
        if (!transfer) return;
        // For example, maxBytes 1 MiB with maxFileBytes 100 MiB caps at 1 MiB; with maxFileBytes 0
        // or less, maxBytes alone applies.
        const std::int64_t cap =
            m_options.maxFileBytes > 0 ? std::min(maxBytes, m_options.maxFileBytes) : maxBytes;
        BodySink sink(body, {cap, std::nullopt, false});
        // The returned flag is not needed: the record's cause already holds the outcome, and no
        // partPath or expectation applies in memory.
        receive(url, transfer, sink, {}, record, {});
    } catch (...) {
        record.cause = Cause::SetupFailed;
    }
}

std::string Downloader::describe(const Transfer& transfer) { return transfer.describe(); }

}  // namespace kelvo
