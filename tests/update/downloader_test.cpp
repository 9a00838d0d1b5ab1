// The download component against the in-process HTTPS test server: every
// failure leaves the local path as it was, every success leaves the exact
// bytes of a body whose end the server marked, the replaced file's journal
// goes with it, and the idle callback keeps running during a transfer.
#include "update/download/downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "migration/dao/database.h"
#include "tests/support/certificateauthority.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"
#include "tests/support/testbytes.h"
#include "tests/support/testhttpsserver.h"
#include "tests/update/shortdownloadoptions.h"
#include "update/commit/fileinstall.h"

namespace kelvo {
namespace {

using test::TempDir;
using test::TestHttpsServer;
using Certificate = TestHttpsServer::Certificate;

constexpr std::int64_t kCapBytes = 4 << 20;
const std::string kPath = "/kelvo/file.bin";
const std::string kFileName = "file.bin";
const std::string kOldContents = "the file of the previous version\n";
// The rollback journal of the file at the local path, as a killed client
// leaves it.
const std::string kJournalName = kFileName + "-journal";
const std::string kJournalContents = "rollback journal of the previous version\n";

// What the update run has done just before a database replaces the old one:
// remove the old one's journal.
Downloader::BeforeReplace removeJournal(const std::string& local) {
    return {[local] { return removeStaleJournal(local); }, dao::journalOf(local).string()};
}

// Reproducible bytes that cover every byte value.
std::string someBytes(std::size_t size, std::uint32_t seed = 1) {
    return test::someBytes(size, seed * 2654435761u + 1);
}

Downloader::Options shortOptions(const TestHttpsServer& server) {
    auto options = test::shortDownloadOptions(server, 1);
    options.maxFileBytes = kCapBytes;
    return options;
}

std::vector<std::string> only(const std::string& name) { return {name}; }

// Test names of the table-driven tests: case name and whether a file (with its
// journal) was in the way.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<std::tuple<Case, bool>>& testCase) {
    return std::get<0>(testCase.param).name +
           (std::get<1>(testCase.param) ? "_OverExistingFile" : "_NoExistingFile");
}
std::vector<std::string> none() { return {}; }

// ---------------------------------------------------------------------------
// Failures: a result other than 1, nothing left behind, an existing file kept,
// and a log line that names the cause.

struct FaultCase {
    std::string name;
    std::function<void(TestHttpsServer&)> arrange;
    std::int32_t expected;
    // Downloader::describe of the transfer; one ending in ':' is followed by
    // libcurl's reason.
    std::string described;
    // The request paths that reach the server.
    std::function<std::vector<std::string>()> requests;
    Certificate certificate = Certificate::Trusted;
    bool plainHttp = false;
    bool systemStore = false;  // trust the system store instead of the test CA
    long deadlineSeconds = 0;  // Options::totalTimeoutSeconds; 0: the default
};

std::vector<FaultCase> faultCases() {
    const std::string body = someBytes(200 * 1000);
    const std::string moved = "/kelvo/v2/file.bin";
    auto movedToo = [moved] { return std::vector<std::string>{kPath, moved}; };
    return {
        {"NotFound", [](TestHttpsServer& s) { s.respond(kPath, 404, "<html>no such file</html>"); },
         404, "HTTP status 404", [] { return only(kPath); }},
        {"ServerError", [](TestHttpsServer& s) { s.respond(kPath, 500, "internal error"); }, 500,
         "HTTP status 500", [] { return only(kPath); }},
        {"NoContent", [](TestHttpsServer& s) { s.respond(kPath, 204); }, 204, "HTTP status 204",
         [] { return only(kPath); }},
        {"RedirectWithoutTarget",
         [](TestHttpsServer& s) { s.respond(kPath, 300, "pick one of several"); }, 300,
         "HTTP status 300", [] { return only(kPath); }},
        {"BodyCutShort", [body](TestHttpsServer& s) { s.cutShort(kPath, body, 70 * 1000); },
         Downloader::kIncomplete, "incomplete body (70000 bytes received)",
         [] { return only(kPath); }},
        {"ChunkedBodyCutShort",
         [body](TestHttpsServer& s) { s.cutShortChunked(kPath, body, 70 * 1000); },
         Downloader::kIncomplete, "incomplete body (70000 bytes received)",
         [] { return only(kPath); }},
        // Only the closed connection ends these bodies: a connection lost in
        // the middle would look just the same.
        {"EndedOnlyByTheClose", [body](TestHttpsServer& s) { s.serveCloseDelimited(kPath, body); },
         Downloader::kIncomplete, "incomplete body (200000 bytes received)",
         [] { return only(kPath); }},
        {"SmallEndedOnlyByTheClose",
         [](TestHttpsServer& s) { s.serveCloseDelimited(kPath, "MZ tiny executable\r\n"); },
         Downloader::kIncomplete, "incomplete body (20 bytes received)",
         [] { return only(kPath); }},
        {"RedirectToBodyEndedOnlyByTheClose",
         [body, moved](TestHttpsServer& s) {
             s.serveCloseDelimited(moved, body);
             s.redirect(kPath, moved);
         },
         Downloader::kIncomplete, "incomplete body (200000 bytes received)", movedToo},
        // The chunked coding of the redirect says nothing about the file.
        {"ChunkedRedirectToBodyEndedOnlyByTheClose",
         [body, moved](TestHttpsServer& s) {
             s.serveCloseDelimited(moved, body);
             s.redirectChunked(kPath, moved);
         },
         Downloader::kIncomplete, "incomplete body (200000 bytes received)", movedToo},
        {"EmptyWithLength", [](TestHttpsServer& s) { s.serve(kPath, ""); }, Downloader::kEmptyBody,
         "empty body", [] { return only(kPath); }},
        {"EmptyChunked", [](TestHttpsServer& s) { s.serveChunked(kPath, ""); },
         Downloader::kEmptyBody, "empty body", [] { return only(kPath); }},
        {"EmptyEndedOnlyByTheClose", [](TestHttpsServer& s) { s.serveCloseDelimited(kPath, ""); },
         Downloader::kEmptyBody, "empty body", [] { return only(kPath); }},
        {"RedirectToEmpty",
         [moved](TestHttpsServer& s) {
             s.serve(moved, "");
             s.redirectChunked(kPath, moved);
         },
         Downloader::kEmptyBody, "empty body", movedToo},
        {"RedirectToHttp",
         [body](TestHttpsServer& s) {
             s.serve("/kelvo/plain.bin", body);
             s.redirect(kPath, "http://" + s.hostAndPort() + "/kelvo/plain.bin");
         },
         Downloader::kRefusedUrl, "refused redirect (not https)", [] { return only(kPath); }},
        {"RedirectToMissingFile", [](TestHttpsServer& s) { s.redirect(kPath, "/kelvo/gone.bin"); },
         404, "HTTP status 404",
         [] {
             return std::vector<std::string>{kPath, "/kelvo/gone.bin"};
         }},
        {"RedirectLoop", [](TestHttpsServer& s) { s.redirect(kPath, kPath); },
         Downloader::kTooManyRedirects, "too many redirects",
         // The first request and five followed redirects.
         [] { return std::vector<std::string>(6, kPath); }},
        {"TooLargeWithLength", [](TestHttpsServer& s) { s.serve(kPath, someBytes(kCapBytes + 1)); },
         Downloader::kTooLarge, "size cap exceeded", [] { return only(kPath); }},
        {"TooLargeChunked",
         [](TestHttpsServer& s) { s.serveChunked(kPath, someBytes(kCapBytes + 1)); },
         Downloader::kTooLarge, "size cap exceeded", [] { return only(kPath); }},
        {"UntrustedCertificate", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kUntrustedServer, "TLS verification failure:", none, Certificate::UntrustedCa},
        {"CertificateForAnotherHost", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kUntrustedServer, "TLS verification failure:", none, Certificate::WrongHost},
        {"ExpiredCertificate", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kUntrustedServer, "TLS verification failure:", none, Certificate::Expired},
        {"TestCaUnknownToSystemStore", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kUntrustedServer, "TLS verification failure:", none, Certificate::Trusted,
         false, true},
        {"PlainHttpUrl", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kRefusedUrl, "refused URL (not https)", none, Certificate::Trusted, true},
    };
}

// Transfers that only a time limit ends. They take seconds each, and what
// is in the way at the local path has nothing to do with their end: they run
// over an existing file only, the case that checks more.
std::vector<FaultCase> timeoutCases() {
    return {
        // Fast enough for the low-speed limit, and never done.
        {"EndlessTrickle", [](TestHttpsServer& s) { s.trickle(kPath, 8 * 1024); },
         Downloader::kTimedOut, "time-out:", [] { return only(kPath); }, Certificate::Trusted,
         false, false, 2},
        // libcurl averages the speed over a few seconds: a small first part
        // lets the stall show soon.
        {"Stall", [](TestHttpsServer& s) { s.stall(kPath, someBytes(200 * 1000), 2000); },
         Downloader::kTimedOut, "time-out:", [] { return only(kPath); }},
    };
}

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class DownloadFault : public ::testing::TestWithParam<std::tuple<FaultCase, bool>> {};

TEST_P(DownloadFault, FailsAndLeavesTheLocalPathAsItWas) {
    const auto& [fault, existing] = GetParam();
    TestHttpsServer server(fault.certificate);
    fault.arrange(server);
    TempDir folder;
    const std::string local = folder.file(kFileName);
    if (existing) {
        test::writeFile(local, kOldContents);
        test::writeFile(folder.file(kJournalName), kJournalContents);
    }

    auto options = shortOptions(server);
    if (fault.systemStore) options.caFile.clear();
    if (fault.deadlineSeconds > 0) options.totalTimeoutSeconds = fault.deadlineSeconds;
    Downloader downloader(options);
    std::string url = server.url(kPath);
    if (fault.plainHttp) url = "http://" + server.hostAndPort() + kPath;

    const auto start = std::chrono::steady_clock::now();
    const std::int32_t result = downloader.Download(url, local, {}, removeJournal(local));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result, fault.expected);
    if (existing) {
        // No temporary file either, and the journal still belongs to the file.
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{kFileName, kJournalName}));
        EXPECT_EQ(test::readFile(local), kOldContents);
        EXPECT_EQ(test::readFile(folder.file(kJournalName)), kJournalContents);
    } else {
        EXPECT_EQ(folder.entries(), none());
    }
    EXPECT_EQ(server.requests(), fault.requests());

    const Downloader::Transfer& transfer = downloader.lastTransfer();
    EXPECT_EQ(transfer.url, url);
    EXPECT_EQ(transfer.result, result);
    // The log's time is that of this call, also for a failure.
    EXPECT_GT(transfer.seconds, 0.0);
    EXPECT_LE(transfer.seconds, took.count());
    if (fault.expected >= 100) {
        EXPECT_EQ(transfer.httpStatus, fault.expected);
    }
    if (fault.requests().empty()) {
        EXPECT_EQ(transfer.httpStatus, 0);
    }
    const std::string line = Downloader::describe(transfer);
    if (fault.described.back() == ':') {
        EXPECT_FALSE(transfer.detail.empty());
        EXPECT_EQ(line, fault.described + " " + transfer.detail);
    } else {
        EXPECT_EQ(line, fault.described);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DownloadFault,
                         ::testing::Combine(::testing::ValuesIn(faultCases()), ::testing::Bool()),
                         caseName<FaultCase>);
INSTANTIATE_TEST_SUITE_P(Timeouts, DownloadFault,
                         ::testing::Combine(::testing::ValuesIn(timeoutCases()),
                                            ::testing::Values(true)),
                         caseName<FaultCase>);

// Local paths that cannot receive the file fail before or after the transfer
// without creating anything; the log says which file operation failed and the
// system's reason.
TEST(DownloadLocalPath, MissingFolderIsNotCreatedAndNothingIsRequested) {
    TestHttpsServer server;
    server.serve(kPath, someBytes(1000));
    TempDir folder;
    Downloader downloader(shortOptions(server));

    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file("tmp/" + kFileName)),
              Downloader::kLocalFileError);

    EXPECT_EQ(folder.entries(), none());
    EXPECT_EQ(server.requests(), none());
    EXPECT_EQ(Downloader::describe(downloader.lastTransfer()),
              "local file error: cannot create the temporary file in " + folder.file("tmp") + ": " +
                  std::strerror(ENOENT));
    EXPECT_EQ(downloader.lastTransfer().httpStatus, 0);
}

TEST(DownloadLocalPath, AFolderInTheWayIsLeftAlone) {
    TestHttpsServer server;
    server.serve(kPath, someBytes(1000));
    TempDir folder;
    ASSERT_EQ(::mkdir(folder.file(kFileName).c_str(), 0755), 0);
    test::writeFile(folder.file(kFileName + "/inside.txt"), kOldContents);
    Downloader downloader(shortOptions(server));

    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file(kFileName)),
              Downloader::kLocalFileError);

    EXPECT_EQ(folder.entries(), only(kFileName));
    EXPECT_EQ(test::readFile(folder.file(kFileName + "/inside.txt")), kOldContents);
    // The whole body came, and only putting it in place failed.
    EXPECT_EQ(downloader.lastTransfer().bytes, 1000);
    EXPECT_EQ(Downloader::describe(downloader.lastTransfer()),
              "local file error: cannot rename the temporary file to " + folder.file(kFileName) +
                  ": " + std::strerror(EISDIR));
}

// A disk that fills up during the transfer of a body without a length (so
// that the check of the free space before it could not refuse it): the
// write fails, the transfer ends there, and nothing of it stays.
TEST(DownloadLocalPath, ADiskThatFillsUpDuringTheTransferFailsItAndKeepsNothing) {
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    TestHttpsServer server;
    const std::size_t size = 3 * 1024 * 1024;
    server.serveChunked(kPath, someBytes(size));
    const std::string local = disk.file(kFileName);
    test::writeFile(local, kOldContents);
    Downloader downloader(shortOptions(server));

    EXPECT_EQ(downloader.Download(server.url(kPath), local), Downloader::kLocalFileError);

    EXPECT_EQ(test::readFile(local), kOldContents);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(disk.path())) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, only(kFileName));
    const Downloader::Transfer& transfer = downloader.lastTransfer();
    EXPECT_EQ(transfer.systemError, ENOSPC);
    EXPECT_LT(transfer.bytes, static_cast<std::int64_t>(size));
    const std::string line = Downloader::describe(transfer);
    EXPECT_EQ(
        line.rfind("local file error: cannot write the temporary file " + disk.path() + "/.", 0),
        0u)
        << line;
}

// A server that is not there: the log names the connection and libcurl's reason.
TEST(DownloadConnection, AServerThatIsDownIsReportedAsSuch) {
    std::string url;
    {
        TestHttpsServer server;
        url = server.url(kPath);
    }
    TempDir folder;
    Downloader::Options options;
    options.connectTimeoutSeconds = 5;
    Downloader downloader(options);

    EXPECT_EQ(downloader.Download(url, folder.file(kFileName)), -CURLE_COULDNT_CONNECT);

    const Downloader::Transfer& transfer = downloader.lastTransfer();
    EXPECT_EQ(transfer.httpStatus, 0);
    EXPECT_FALSE(transfer.detail.empty());
    EXPECT_EQ(Downloader::describe(transfer), "connection failed: " + transfer.detail);
    EXPECT_EQ(folder.entries(), none());
}

// ---------------------------------------------------------------------------
// Successes: the exact bytes at the local path and nothing else.

struct SuccessCase {
    std::string name;
    std::string bytes;
    std::function<void(TestHttpsServer&, const std::string&)> arrange;
    std::vector<std::string> requests;
};

std::vector<SuccessCase> successCases() {
    auto plain = [](TestHttpsServer& s, const std::string& b) { s.serve(kPath, b); };
    return {
        {"SmallFile", "MZ tiny executable\r\n", plain, only(kPath)},
        {"OneByte", "M", plain, only(kPath)},
        {"OneByteChunked", "M",
         [](TestHttpsServer& s, const std::string& b) { s.serveChunked(kPath, b); }, only(kPath)},
        {"LargeFile", someBytes(3 << 20, 7), plain, only(kPath)},
        {"ExactlyTheSizeCap", someBytes(kCapBytes, 8), plain, only(kPath)},
        {"ChunkedWithoutLength", someBytes(300 * 1000, 9),
         [](TestHttpsServer& s, const std::string& b) { s.serveChunked(kPath, b); }, only(kPath)},
        {"RedirectToHttpsPath",
         someBytes(100 * 1000, 10),
         [](TestHttpsServer& s, const std::string& b) {
             s.serve("/kelvo/v2/file.bin", b);
             s.redirect(kPath, "/kelvo/v2/file.bin");
         },
         {kPath, "/kelvo/v2/file.bin"}},
        // Each response's headers are judged on their own: a redirect with a
        // length of 0 before a chunked file, a chunked one before a file with
        // its length.
        {"RedirectToChunked",
         someBytes(100 * 1000, 12),
         [](TestHttpsServer& s, const std::string& b) {
             s.serveChunked("/kelvo/v2/file.bin", b);
             s.redirect(kPath, "/kelvo/v2/file.bin");
         },
         {kPath, "/kelvo/v2/file.bin"}},
        {"ChunkedRedirectToLength",
         someBytes(100 * 1000, 13),
         [](TestHttpsServer& s, const std::string& b) {
             s.serve("/kelvo/v2/file.bin", b);
             s.redirectChunked(kPath, "/kelvo/v2/file.bin");
         },
         {kPath, "/kelvo/v2/file.bin"}},
        {"PermanentRedirectToHttpsUrl",
         someBytes(100 * 1000, 11),
         [](TestHttpsServer& s, const std::string& b) {
             s.serve("/kelvo/v2/file.bin", b);
             s.redirect(kPath, s.url("/kelvo/v2/file.bin"), 301);
         },
         {kPath, "/kelvo/v2/file.bin"}},
    };
}

void PrintTo(const SuccessCase& success, std::ostream* out) { *out << success.name; }

class DownloadSuccess : public ::testing::TestWithParam<std::tuple<SuccessCase, bool>> {};

TEST_P(DownloadSuccess, LeavesTheExactBytes) {
    const auto& [success, existing] = GetParam();
    TestHttpsServer server;
    success.arrange(server, success.bytes);
    TempDir folder;
    const std::string local = folder.file(kFileName);
    if (existing) {
        test::writeFile(local, kOldContents);
        test::writeFile(folder.file(kJournalName), kJournalContents);
    }
    Downloader downloader(shortOptions(server));

    EXPECT_EQ(downloader.Download(server.url(kPath), local, {}, removeJournal(local)),
              Downloader::kSuccess);

    EXPECT_EQ(folder.entries(), only(kFileName));  // the old file's journal is gone
    EXPECT_TRUE(test::readFile(local) == success.bytes) << "the downloaded bytes differ";
    EXPECT_EQ(server.requests(), success.requests);

    const Downloader::Transfer& transfer = downloader.lastTransfer();
    EXPECT_EQ(transfer.httpStatus, 200);
    EXPECT_EQ(transfer.bytes, static_cast<std::int64_t>(success.bytes.size()));
    EXPECT_EQ(transfer.detail, "");
    const std::string line = Downloader::describe(transfer);
    std::smatch seconds;
    ASSERT_TRUE(std::regex_match(line, seconds,
                                 std::regex("200, " + std::to_string(success.bytes.size()) +
                                            " bytes in ([0-9]+\\.[0-9]{2}) s")))
        << line;
    EXPECT_NEAR(std::stod(seconds[1]), transfer.seconds, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Files, DownloadSuccess,
                         ::testing::Combine(::testing::ValuesIn(successCases()), ::testing::Bool()),
                         caseName<SuccessCase>);

// Certificates made outside the server (as for a build with a fixed CA file):
// the given CA is trusted, and only that one.
TEST(DownloadTrust, TrustsExactlyTheGivenCaFile) {
    TempDir certificates;
    const test::TestHttpsServer::CertificateFiles files{certificates.file("ca.pem"),
                                                        certificates.file("server.pem"),
                                                        certificates.file("server-key.pem")};
    test::CertificateAuthority authority("Kelvo Fixed CA");
    authority.writeCertificate(files.caFile);
    authority.issueServerCertificate({"127.0.0.1"}, files.certFile, files.keyFile);
    test::CertificateAuthority("Kelvo Other CA").writeCertificate(certificates.file("other.pem"));
    TestHttpsServer server(files);
    server.serve(kPath, "payload");
    TempDir folder;
    auto options = shortOptions(server);
    ASSERT_EQ(options.caFile, files.caFile);

    EXPECT_EQ(Downloader(options).Download(server.url(kPath), folder.file(kFileName)),
              Downloader::kSuccess);
    EXPECT_EQ(test::readFile(folder.file(kFileName)), "payload");

    options.caFile = certificates.file("other.pem");
    EXPECT_EQ(Downloader(options).Download(server.url(kPath), folder.file("other.bin")),
              Downloader::kUntrustedServer);
    EXPECT_EQ(folder.entries(), only(kFileName));
}

// The run keeps one object for all its downloads, failed ones included.
TEST(DownloadSequence, OneObjectServesTheWholeRunAndSurvivesAMove) {
    TestHttpsServer server;
    const std::vector<std::string> names{"Kelvo.exe", "ChangeLog.txt", "DialerBase.mdb",
                                         "MasterNew.MDB", "ContactsNew.MDB"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        server.serve("/kelvo/" + names[i], someBytes(50 * 1000 + i, static_cast<std::uint32_t>(i)));
    }
    server.respond("/kelvo/Missing.bin", 404, "gone");
    TempDir folder;
    Downloader first(shortOptions(server));
    auto fetch = [&](Downloader& downloader, const std::string& name) {
        return downloader.Download(server.url("/kelvo/" + name), folder.file(name));
    };

    EXPECT_EQ(fetch(first, "Missing.bin"), 404);
    EXPECT_EQ(fetch(first, names[0]), Downloader::kSuccess);
    EXPECT_EQ(fetch(first, names[1]), Downloader::kSuccess);
    Downloader second(std::move(first));
    EXPECT_EQ(fetch(second, names[2]), Downloader::kSuccess);
    first = std::move(second);
    EXPECT_EQ(fetch(first, names[3]), Downloader::kSuccess);
    EXPECT_EQ(fetch(first, names[4]), Downloader::kSuccess);

    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(test::readFile(folder.file(names[i])) ==
                    someBytes(50 * 1000 + i, static_cast<std::uint32_t>(i)))
            << names[i];
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(folder.entries(), sorted);
}

// ---------------------------------------------------------------------------
// The idle callback: the window's events are processed during a transfer, and
// the window's Close button aborts it.

bool hasPartFile(const TempDir& folder) {
    for (const auto& name : folder.entries()) {
        if (name.rfind("." + kFileName + ".part-", 0) == 0) return true;
    }
    return false;
}

std::int64_t partFileBytes(const TempDir& folder) {
    for (const auto& name : folder.entries()) {
        if (name.rfind("." + kFileName + ".part-", 0) == 0) {
            struct stat info {};
            if (::stat(folder.file(name).c_str(), &info) == 0) return info.st_size;
        }
    }
    return -1;
}

TEST(DownloadIdle, ReturningFalseAbortsATransferUnderWayAndRemovesItsBytes) {
    TestHttpsServer server;
    const std::size_t sent = 60 * 1000;
    server.stall(kPath, someBytes(500 * 1000), sent);
    TempDir folder;
    const std::string local = folder.file(kFileName);
    test::writeFile(local, kOldContents);
    auto options = shortOptions(server);
    options.lowSpeedSeconds = 20;  // only the callback may end this transfer
    Downloader downloader(options);
    int calls = 0;
    downloader.setIdleCallback([&] {
        ++calls;
        // Close is "pressed" once the first part of the body is on disk.
        return partFileBytes(folder) < static_cast<std::int64_t>(sent);
    });

    EXPECT_EQ(downloader.Download(server.url(kPath), local), Downloader::kAborted);

    EXPECT_GE(calls, 2);
    EXPECT_EQ(folder.entries(), only(kFileName));
    EXPECT_EQ(test::readFile(local), kOldContents);
    EXPECT_EQ(Downloader::describe(downloader.lastTransfer()), "aborted");
    EXPECT_EQ(downloader.lastTransfer().httpStatus, 200);
    EXPECT_EQ(downloader.lastTransfer().bytes, static_cast<std::int64_t>(sent));
}

TEST(DownloadIdle, IsCalledThroughoutAStall) {
    TestHttpsServer server;
    server.stall(kPath, someBytes(100 * 1000), 2000);
    TempDir folder;
    Downloader downloader(shortOptions(server));  // gives up after a few seconds
    int calls = 0;
    bool sawPartFile = false;
    downloader.setIdleCallback([&] {
        ++calls;
        sawPartFile = sawPartFile || hasPartFile(folder);
        return true;
    });

    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file(kFileName)),
              Downloader::kTimedOut);

    // Every 20 ms over more than a second; far fewer would mean a frozen window.
    EXPECT_GE(calls, 10);
    EXPECT_TRUE(sawPartFile);
    EXPECT_EQ(folder.entries(), none());
}

TEST(DownloadIdle, ACallbackThatThrowsAbortsLikeClose) {
    TestHttpsServer server;
    server.stall(kPath, someBytes(100 * 1000), 10 * 1000);
    TempDir folder;
    Downloader downloader(shortOptions(server));
    downloader.setIdleCallback([]() -> bool { throw std::runtime_error("window gone"); });

    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file(kFileName)), Downloader::kAborted);
    EXPECT_EQ(folder.entries(), none());
}

TEST(DownloadIdle, ADownloadStartedFromTheCallbackIsRefusedAndTheOuterOneCompletes) {
    TestHttpsServer server;
    const std::string bytes = someBytes(2 << 20, 3);
    server.serve(kPath, bytes);
    server.serve("/kelvo/other.bin", "other");
    TempDir folder;
    Downloader downloader(shortOptions(server));
    std::vector<std::int32_t> inner;
    Downloader::Transfer innerTransfer;
    downloader.setIdleCallback([&] {
        if (inner.empty()) {
            inner.push_back(
                downloader.Download(server.url("/kelvo/other.bin"), folder.file("other.bin")));
            innerTransfer = downloader.lastTransfer();
        }
        return true;
    });

    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file(kFileName)), Downloader::kSuccess);

    EXPECT_EQ(inner, std::vector<std::int32_t>{Downloader::kSetupFailed});
    // Each call has its own record: the refused one, then the outer one over it.
    EXPECT_EQ(innerTransfer.url, server.url("/kelvo/other.bin"));
    EXPECT_EQ(Downloader::describe(innerTransfer), "setup failed");
    EXPECT_EQ(downloader.lastTransfer().url, server.url(kPath));
    EXPECT_EQ(downloader.lastTransfer().result, Downloader::kSuccess);
    EXPECT_EQ(downloader.lastTransfer().bytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(folder.entries(), only(kFileName));
    EXPECT_TRUE(test::readFile(folder.file(kFileName)) == bytes);
    EXPECT_EQ(server.requestCount("/kelvo/other.bin"), 0u);
}

// ---------------------------------------------------------------------------
// The journal of the replaced file: removed with the rename, and only it.

TEST(DownloadJournal, OnlyTheJournalOfTheReplacedFileGoes) {
    TestHttpsServer server;
    const std::string bytes = someBytes(10 * 1000, 20);
    server.serve(kPath, bytes);
    TempDir folder;
    const std::string local = folder.file(kFileName);
    test::writeFile(local, kOldContents);
    test::writeFile(folder.file(kJournalName), kJournalContents);
    // Files of the same database that are no rollback journal, and journals
    // of other files.
    const std::vector<std::string> others{
        "other.bin-journal",    kFileName + "-wal",    kFileName + "-shm",
        kFileName + ".journal", kJournalName + ".old", "." + kJournalName,
        "x" + kJournalName,     "FILE.BIN-journal",    kFileName + "-JOURNAL",
    };
    for (const auto& name : others) test::writeFile(folder.file(name), name);

    EXPECT_EQ(Downloader(shortOptions(server))
                  .Download(server.url(kPath), local, {}, removeJournal(local)),
              Downloader::kSuccess);

    std::vector<std::string> expected = others;
    expected.push_back(kFileName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.entries(), expected);
    EXPECT_TRUE(test::readFile(local) == bytes);
    for (const auto& name : others) EXPECT_EQ(test::readFile(folder.file(name)), name);
}

// A journal without its file (the file was removed by hand, say) would be
// played back into the new file just the same.
TEST(DownloadJournal, AJournalWithoutItsFileGoesToo) {
    TestHttpsServer server;
    server.serve(kPath, "new file");
    TempDir folder;
    test::writeFile(folder.file(kJournalName), kJournalContents);

    const std::string local = folder.file(kFileName);
    EXPECT_EQ(Downloader(shortOptions(server))
                  .Download(server.url(kPath), local, {}, removeJournal(local)),
              Downloader::kSuccess);

    EXPECT_EQ(folder.entries(), only(kFileName));
    EXPECT_EQ(test::readFile(folder.file(kFileName)), "new file");
}

TEST(DownloadJournal, AJournalThatIsALinkGoesAsALink) {
    TestHttpsServer server;
    server.serve(kPath, "new file");
    TempDir folder;
    TempDir elsewhere;
    test::writeFile(folder.file(kFileName), kOldContents);
    test::writeFile(elsewhere.file("target"), kJournalContents);
    ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), folder.file(kJournalName).c_str()), 0);

    const std::string local = folder.file(kFileName);
    EXPECT_EQ(Downloader(shortOptions(server))
                  .Download(server.url(kPath), local, {}, removeJournal(local)),
              Downloader::kSuccess);

    EXPECT_EQ(folder.entries(), only(kFileName));
    EXPECT_EQ(test::readFile(elsewhere.file("target")), kJournalContents);
}

// A journal that stays would be played back into the new file, so the new
// file does not come: the download fails, and the old file keeps its journal.
TEST(DownloadJournal, AJournalThatCannotBeRemovedFailsTheDownload) {
    TestHttpsServer server;
    server.serve(kPath, someBytes(10 * 1000, 21));
    TempDir folder;
    const std::string local = folder.file(kFileName);
    test::writeFile(local, kOldContents);
    ASSERT_EQ(::mkdir(folder.file(kJournalName).c_str(), 0755), 0);
    test::writeFile(folder.file(kJournalName + "/inside"), kJournalContents);

    Downloader downloader(shortOptions(server));
    EXPECT_EQ(downloader.Download(server.url(kPath), local, {}, removeJournal(local)),
              Downloader::kLocalFileError);

    EXPECT_EQ(Downloader::describe(downloader.lastTransfer()),
              "local file error: cannot remove the journal " + folder.file(kJournalName) + ": " +
                  std::strerror(EISDIR));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{kFileName, kJournalName}));
    EXPECT_EQ(test::readFile(local), kOldContents);
    EXPECT_EQ(test::readFile(folder.file(kJournalName + "/inside")), kJournalContents);
    EXPECT_EQ(server.requests(), only(kPath));
}

// ---------------------------------------------------------------------------
// The deadline of a whole transfer.

using Seconds = std::chrono::duration<double>;

TEST(DownloadDeadline, EndsATrickleThatTheLowSpeedLimitLetsThrough) {
    EXPECT_EQ(Downloader::Options{}.totalTimeoutSeconds, 30 * 60);
    TestHttpsServer server;
    server.trickle(kPath, 8 * 1024);
    TempDir folder;
    auto options = shortOptions(server);  // the low-speed limit gives up after 1 s
    options.totalTimeoutSeconds = 2;
    Downloader downloader(options);
    std::int64_t received = 0;
    downloader.setIdleCallback([&] {
        received = std::max(received, partFileBytes(folder));
        return true;
    });

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file(kFileName)),
              Downloader::kTimedOut);
    const Seconds took = std::chrono::steady_clock::now() - start;

    EXPECT_GE(took.count(), 1.9);
    EXPECT_LT(took.count(), 10.0);
    EXPECT_GE(downloader.lastTransfer().seconds, 1.9);
    EXPECT_LE(downloader.lastTransfer().seconds, took.count());
    EXPECT_GE(received, 8 * 1024);  // the bytes kept coming meanwhile
    EXPECT_EQ(folder.entries(), none());
}

// The counter-check of the test above: without a deadline, only the caller
// ends that transfer.
TEST(DownloadDeadline, WithoutOneTheTrickleGoesOnUntilClose) {
    TestHttpsServer server;
    server.trickle(kPath, 8 * 1024);
    TempDir folder;
    auto options = shortOptions(server);
    options.totalTimeoutSeconds = 0;
    Downloader downloader(options);
    // Ends it 1.5 s after its first bytes, half a second past the low-speed
    // limit's window.
    std::optional<std::chrono::steady_clock::time_point> firstBytes;
    downloader.setIdleCallback([&] {
        const auto now = std::chrono::steady_clock::now();
        if (!firstBytes && partFileBytes(folder) > 0) firstBytes = now;
        return !firstBytes || now - *firstBytes < std::chrono::milliseconds(1500);
    });

    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file(kFileName)), Downloader::kAborted);
    EXPECT_EQ(folder.entries(), none());
}

// ---------------------------------------------------------------------------
// Leftovers of a killed run: which files are leftovers is the temporary
// file's rule; the downloader's clean-up only has to stay quiet where there
// is nothing to clear.

TEST(DownloadLeftovers, AMissingFolderIsNoError) {
    TempDir folder;
    Downloader::removeLeftovers(folder.file("missing/" + kFileName));
    Downloader::removeLeftovers(folder.path() + "/");
    EXPECT_EQ(folder.entries(), none());
}

// ---------------------------------------------------------------------------
// The log's words for what a real server and folder here cannot bring about
// (a flush that fails, libcurl errors of other kinds): each looked up from
// the cause and its numbers, with Download's value for it.

struct WordsCase {
    std::string name;
    std::function<void(Downloader::Transfer&)> fill;
    std::int32_t result;
    std::string described;
};

void PrintTo(const WordsCase& words, std::ostream* out) { *out << words.name; }

const std::string kPart = "/app/tmp/.Kelvo.exe.part-0123456789ab";

std::vector<WordsCase> wordsCases() {
    using Cause = Downloader::Transfer::Cause;
    auto local = [](Cause cause, std::string file, int error) {
        return [=](Downloader::Transfer& t) { t.setLocalFailure(cause, file, error); };
    };
    auto libcurl = [](CURLcode code, long status) {
        return [=](Downloader::Transfer& t) {
            t.httpStatus = status;
            t.setLibcurlFailure(code, "libcurl says why");
        };
    };
    const std::string eio = std::strerror(EIO);
    return {
        {"TemporaryFileNotWritten", local(Cause::CannotWrite, kPart, ENOSPC),
         Downloader::kLocalFileError,
         "local file error: cannot write the temporary file " + kPart + ": " +
             std::strerror(ENOSPC)},
        {"TemporaryFileNotFlushed", local(Cause::CannotFlush, kPart, EIO),
         Downloader::kLocalFileError,
         "local file error: cannot flush the temporary file " + kPart + ": " + eio},
        {"TemporaryFileNotClosed", local(Cause::CannotClose, kPart, EIO),
         Downloader::kLocalFileError,
         "local file error: cannot close the temporary file " + kPart + ": " + eio},
        {"FolderNotFlushed", local(Cause::CannotFlushFolder, "/app/tmp", EIO),
         Downloader::kLocalFileError, "local file error: cannot flush the folder /app/tmp: " + eio},
        {"NoFileName", local(Cause::NoFileName, "/app/tmp/", 0), Downloader::kLocalFileError,
         "local file error: the local path names no file: /app/tmp/"},
        {"NoResponse", libcurl(CURLE_GOT_NOTHING, 0), Downloader::kEmptyBody,
         "no response: libcurl says why"},
        {"NothingAfterAStatusLine", libcurl(CURLE_GOT_NOTHING, 200), Downloader::kEmptyBody,
         "empty body"},
        {"MalformedUrl", libcurl(CURLE_URL_MALFORMAT, 0), Downloader::kMalformedUrl,
         "malformed URL: libcurl says why"},
        {"HostUnknown", libcurl(CURLE_COULDNT_RESOLVE_HOST, 0), -CURLE_COULDNT_RESOLVE_HOST,
         "connection failed: libcurl says why"},
        {"ConnectionLost", libcurl(CURLE_RECV_ERROR, 200), -CURLE_RECV_ERROR,
         "connection failed: libcurl says why"},
        {"Handshake", libcurl(CURLE_SSL_CONNECT_ERROR, 0), -CURLE_SSL_CONNECT_ERROR,
         "TLS failure: libcurl says why"},
        {"BadCaFile", libcurl(CURLE_SSL_CACERT_BADFILE, 0), -CURLE_SSL_CACERT_BADFILE,
         "TLS failure: libcurl says why"},
        {"OtherLibcurlError", libcurl(CURLE_SEND_FAIL_REWIND, 0), -CURLE_SEND_FAIL_REWIND,
         "transfer failed (libcurl error " + std::to_string(CURLE_SEND_FAIL_REWIND) +
             "): libcurl says why"},
    };
}

class TransferWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(TransferWords, ComeFromTheCauseAndItsNumbers) {
    const WordsCase& words = GetParam();
    Downloader::Transfer transfer;
    words.fill(transfer);
    EXPECT_EQ(transfer.downloadResult(), words.result);
    EXPECT_EQ(Downloader::describe(transfer), words.described);
}

INSTANTIATE_TEST_SUITE_P(Causes, TransferWords, ::testing::ValuesIn(wordsCases()),
                         [](const ::testing::TestParamInfo<WordsCase>& row) {
                             return row.param.name;
                         });

}  // namespace
}  // namespace kelvo
