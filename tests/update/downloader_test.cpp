// The download component against the in-process HTTPS test server: every
// failure leaves the local path as it was, every success leaves the exact
// bytes, and the idle callback keeps running during a transfer.
#include "update/downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/certificateauthority.h"
#include "tests/support/tempdir.h"
#include "tests/support/testhttpsserver.h"

namespace kelvo {
namespace {

using test::TempDir;
using test::TestHttpsServer;
using Certificate = TestHttpsServer::Certificate;

constexpr std::int64_t kCapBytes = 4 << 20;
const std::string kPath = "/kelvo/file.bin";
const std::string kFileName = "file.bin";
const std::string kOldContents = "the file of the previous version\n";

// Reproducible bytes that cover every byte value.
std::string someBytes(std::size_t size, std::uint32_t seed = 1) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

Downloader::Options shortOptions(const TestHttpsServer& server) {
    Downloader::Options options;
    options.caFile = server.caFile();
    options.connectTimeoutSeconds = 5;
    options.lowSpeedBytesPerSecond = 1024;
    options.lowSpeedSeconds = 1;
    options.maxFileBytes = kCapBytes;
    return options;
}

std::vector<std::string> only(const std::string& name) { return {name}; }

// Test names of the table-driven tests: case name and whether a file was in the way.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<std::tuple<Case, bool>>& testCase) {
    return std::get<0>(testCase.param).name +
           (std::get<1>(testCase.param) ? "_OverExistingFile" : "_NoExistingFile");
}
std::vector<std::string> none() { return {}; }

// ---------------------------------------------------------------------------
// Failures: a result other than 1, nothing left behind, an existing file kept.

struct FaultCase {
    std::string name;
    std::function<void(TestHttpsServer&)> arrange;
    std::int32_t expected;
    // The request paths that reach the server.
    std::function<std::vector<std::string>()> requests;
    Certificate certificate = Certificate::Trusted;
    bool plainHttp = false;
    bool systemStore = false;  // trust the system store instead of the test CA
};

std::vector<FaultCase> faultCases() {
    const std::string body = someBytes(200 * 1000);
    return {
        {"NotFound", [](TestHttpsServer& s) { s.respond(kPath, 404, "<html>no such file</html>"); },
         404, [] { return only(kPath); }},
        {"ServerError", [](TestHttpsServer& s) { s.respond(kPath, 500, "internal error"); }, 500,
         [] { return only(kPath); }},
        {"NoContent", [](TestHttpsServer& s) { s.respond(kPath, 204); }, 204,
         [] { return only(kPath); }},
        {"RedirectWithoutTarget",
         [](TestHttpsServer& s) { s.respond(kPath, 300, "pick one of several"); }, 300,
         [] { return only(kPath); }},
        {"BodyCutShort", [body](TestHttpsServer& s) { s.cutShort(kPath, body, 70 * 1000); },
         Downloader::kIncomplete, [] { return only(kPath); }},
        // libcurl averages the speed over a few seconds: a small first part
        // lets the stall show soon.
        {"Stall", [body](TestHttpsServer& s) { s.stall(kPath, body, 2000); }, Downloader::kTimedOut,
         [] { return only(kPath); }},
        {"RedirectToHttp",
         [body](TestHttpsServer& s) {
             s.serve("/kelvo/plain.bin", body);
             s.redirect(kPath, "http://" + s.hostAndPort() + "/kelvo/plain.bin");
         },
         Downloader::kRefusedUrl, [] { return only(kPath); }},
        {"RedirectToMissingFile", [](TestHttpsServer& s) { s.redirect(kPath, "/kelvo/gone.bin"); },
         404,
         [] {
             return std::vector<std::string>{kPath, "/kelvo/gone.bin"};
         }},
        {"RedirectLoop", [](TestHttpsServer& s) { s.redirect(kPath, kPath); },
         Downloader::kTooManyRedirects,
         // The first request and five followed redirects.
         [] { return std::vector<std::string>(6, kPath); }},
        {"TooLargeWithLength", [](TestHttpsServer& s) { s.serve(kPath, someBytes(kCapBytes + 1)); },
         Downloader::kTooLarge, [] { return only(kPath); }},
        {"TooLargeChunked",
         [](TestHttpsServer& s) { s.serveChunked(kPath, someBytes(kCapBytes + 1)); },
         Downloader::kTooLarge, [] { return only(kPath); }},
        {"UntrustedCertificate", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kUntrustedServer, none, Certificate::UntrustedCa},
        {"CertificateForAnotherHost", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kUntrustedServer, none, Certificate::WrongHost},
        {"ExpiredCertificate", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kUntrustedServer, none, Certificate::Expired},
        {"TestCaUnknownToSystemStore", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kUntrustedServer, none, Certificate::Trusted, false, true},
        {"PlainHttpUrl", [body](TestHttpsServer& s) { s.serve(kPath, body); },
         Downloader::kRefusedUrl, none, Certificate::Trusted, true},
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
    if (existing) test::writeFile(local, kOldContents);

    auto options = shortOptions(server);
    if (fault.systemStore) options.caFile.clear();
    Downloader downloader(options);
    std::string url = server.url(kPath);
    if (fault.plainHttp) url = "http://" + server.hostAndPort() + kPath;

    const std::int32_t result = downloader.Download(url, local);

    EXPECT_EQ(result, fault.expected);
    EXPECT_NE(result, Downloader::kSuccess);
    if (existing) {
        EXPECT_EQ(folder.entries(), only(kFileName));  // no temporary file either
        EXPECT_EQ(test::readFile(local), kOldContents);
    } else {
        EXPECT_EQ(folder.entries(), none());
    }
    EXPECT_EQ(server.requests(), fault.requests());
}

INSTANTIATE_TEST_SUITE_P(Faults, DownloadFault,
                         ::testing::Combine(::testing::ValuesIn(faultCases()), ::testing::Bool()),
                         caseName<FaultCase>);

// Local paths that cannot receive the file fail before or after the transfer
// without creating anything.
TEST(DownloadLocalPath, MissingFolderIsNotCreatedAndNothingIsRequested) {
    TestHttpsServer server;
    server.serve(kPath, someBytes(1000));
    TempDir folder;
    Downloader downloader(shortOptions(server));

    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file("tmp/" + kFileName)),
              Downloader::kLocalFileError);

    EXPECT_EQ(folder.entries(), none());
    EXPECT_EQ(server.requests(), none());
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
        {"EmptyFile", "", plain, only(kPath)},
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
    if (existing) test::writeFile(local, kOldContents);
    Downloader downloader(shortOptions(server));

    EXPECT_EQ(downloader.Download(server.url(kPath), local), Downloader::kSuccess);

    EXPECT_EQ(folder.entries(), only(kFileName));
    EXPECT_TRUE(test::readFile(local) == success.bytes) << "the downloaded bytes differ";
    EXPECT_EQ(server.requests(), success.requests);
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
    downloader.setIdleCallback([&] {
        if (inner.empty()) {
            inner.push_back(
                downloader.Download(server.url("/kelvo/other.bin"), folder.file("other.bin")));
        }
        return true;
    });

    EXPECT_EQ(downloader.Download(server.url(kPath), folder.file(kFileName)), Downloader::kSuccess);

    EXPECT_EQ(inner, std::vector<std::int32_t>{Downloader::kSetupFailed});
    EXPECT_EQ(folder.entries(), only(kFileName));
    EXPECT_TRUE(test::readFile(folder.file(kFileName)) == bytes);
    EXPECT_EQ(server.requestCount("/kelvo/other.bin"), 0u);
}

}  // namespace
}  // namespace kelvo
