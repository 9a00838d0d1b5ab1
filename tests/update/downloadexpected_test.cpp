// Downloads checked against what the caller expects of the file (its exact
// length and SHA-256, as a signed release manifest gives them), and small
// files fetched into memory: a body that is not the expected one is never
// put in place, an endless one is cut off at the first byte too many, and
// the expected length stands in for an announced one in the free-space
// check.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"
#include "tests/support/testbytes.h"
#include "tests/support/testhttpsserver.h"
#include "tests/update/shortdownloadoptions.h"
#include "update/download/downloader.h"

namespace kelvo {
namespace {

using test::TempDir;
using test::TestHttpsServer;

const std::string kPath = "/kelvo/file.bin";
const std::string kFileName = "file.bin";
const std::string kOldContents = "the file of the previous version\n";
// Length of the expected body: 300,000 bytes. The endless trickle of 400 * 1000 bytes is longer,
// so the download must cut it off at this length. It is also the upper bound on bytes written for
// the cases that stream before they fail.
constexpr std::size_t kSize = 300 * 1000;

// A longer low-speed window than the other download tests': the hash is
// computed as the body streams.
Downloader::Options shortOptions(const TestHttpsServer& server) {
    return test::shortDownloadOptions(server, 2);
}

// Hex form of the SHA-256 of `bytes`. The flipped-byte case compares the first 16 characters of
// two of these with what describe reports.
std::string hexOf(const std::string& bytes) { return Sha256::hex(*Sha256::of(bytes)); }

// The expectation a download is checked against: the exact length and the digest of the good
// bytes. In the cases below, a body of another length fails with kWrongLength, and one of the same
// length with other content fails with kWrongHash.
Downloader::Expected expectedFor(const std::string& bytes) {
    return {static_cast<std::int64_t>(bytes.size()), Sha256::of(bytes)};
}

// One row of the parameterized test. Its name also becomes the test's suffix through the name
// generator of INSTANTIATE_TEST_SUITE_P below.
struct ExpectedCase {
    std::string name;
    // What the server sends for the expected bytes `good`.
    std::function<void(TestHttpsServer&, const std::string& good)> arrange;
    // The status Download must return, compared directly with the Downloader constants.
    std::int32_t result;
    // Downloader::describe of the transfer, from the good bytes.
    std::function<std::string(const std::string& good)> described;
    // At most this many bytes of the body reach the temporary file.
    std::int64_t maxWritten;
};

// gtest calls PrintTo to show a parameter in failure messages. Printing only the name keeps the
// function members out of the output.
void PrintTo(const ExpectedCase& row, std::ostream* out) { *out << row.name; }

std::string flipped(std::string bytes, std::size_t at) {
    // XOR with 0x20 changes one bit, so the length stays the same and only the hash can tell the
    // bodies apart. `at` must be below bytes.size(); for kSize it is 150,000.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
}

std::vector<ExpectedCase> expectedCases() {
    // One description serves every too-long case. For kSize it reads "...more than 300000 bytes".
    const auto longer = [](const std::string& good) {
        return "longer than the signed manifest says: more than " + std::to_string(good.size()) +
               " bytes";
    };
    // With a Content-Length the wrong length is seen before any byte is written, so maxWritten is
    // 0. A chunked or trickled body streams until the byte past kSize, so at most kSize bytes
    // reach the file.
    return {
        {"LongerWithItsLength",
         [](TestHttpsServer& s, const std::string& good) { s.serve(kPath, good + "tail"); },
         Downloader::kWrongLength, longer, 0},
        {"LongerWithoutALength",
         [](TestHttpsServer& s, const std::string& good) { s.serveChunked(kPath, good + "tail"); },
         Downloader::kWrongLength, longer, static_cast<std::int64_t>(kSize)},
        // Endless data: cut off at the byte past the length, not at a time-out.
        {"Endless", [](TestHttpsServer& s, const std::string&) { s.trickle(kPath, 400 * 1000); },
         Downloader::kWrongLength, longer, static_cast<std::int64_t>(kSize)},
        {"ShorterWithItsLength",
         [](TestHttpsServer& s, const std::string& good) {
             // A Content-Length of 299,999 announces the shortfall up front. The expected
             // description is "299999 bytes announced, 300000 expected", with nothing written.
             s.serve(kPath, good.substr(0, good.size() - 1));
         },
         Downloader::kWrongLength,
         [](const std::string& good) {
             return "shorter than the signed manifest says: " + std::to_string(good.size() - 1) +
                    " bytes announced, " + std::to_string(good.size()) + " expected";
         },
         0},
        {"ShorterWithoutALength",
         [](TestHttpsServer& s, const std::string& good) {
             // A chunked body gives no length in advance. The shortfall shows only when the stream
             // ends, after all 1000 bytes were written, so the description says "received".
             s.serveChunked(kPath, good.substr(0, 1000));
         },
         Downloader::kWrongLength,
         [](const std::string& good) {
             return "shorter than the signed manifest says: 1000 bytes received, " +
                    std::to_string(good.size()) + " expected";
         },
         1000},
        {"OneByteFlipped",
         [](TestHttpsServer& s, const std::string& good) {
             // Same length as the good bytes, so only the hash check, made once the whole body has
             // streamed, can fail it. Up to kSize bytes are written first.
             s.serve(kPath, flipped(good, good.size() / 2));
         },
         Downloader::kWrongHash,
         [](const std::string& good) {
             return "SHA-256 differs from the signed manifest's: expected " +
                    hexOf(good).substr(0, 16) + "..., received " +
                    hexOf(flipped(good, good.size() / 2)).substr(0, 16) + "...";
         },
         static_cast<std::int64_t>(kSize)},
    };
}

class DownloadExpected : public ::testing::TestWithParam<ExpectedCase> {};

TEST_P(DownloadExpected, AnotherBodyFailsAndLeavesTheLocalPathAsItWas) {
    const ExpectedCase& row = GetParam();
    const std::string good = test::someBytes(kSize, 7);
    TestHttpsServer server;
    row.arrange(server, good);
    TempDir folder;
    const std::string local = folder.file(kFileName);
    // The old contents are in place before the download. The checks below then show the failure
    // left them untouched and left no temporary file beside them.
    test::writeFile(local, kOldContents);
    Downloader downloader(shortOptions(server));

    EXPECT_EQ(downloader.Download(server.url(kPath), local, expectedFor(good)), row.result);

    EXPECT_EQ(folder.entries(), std::vector<std::string>{kFileName});
    EXPECT_EQ(test::readFile(local), kOldContents);
    const auto& transfer = downloader.lastTransfer();
    EXPECT_LE(transfer.bytes, row.maxWritten);
    // The bound shows that the length check ended the transfer. Without it, the endless trickle
    // would run until a time-out.
    EXPECT_LT(transfer.seconds, 5.0) << "not ended by the check";
    EXPECT_EQ(Downloader::describe(transfer), row.described(good));
}

INSTANTIATE_TEST_SUITE_P(Bodies, DownloadExpected, ::testing::ValuesIn(expectedCases()),
                         [](const ::testing::TestParamInfo<ExpectedCase>& row) {
                             return row.param.name;
                         });

// Both a body with a Content-Length and a chunked one are put in place when they match. One
// downloader is reused for both.
TEST(DownloadExpected, TheExpectedBodyIsPutInPlaceWithAndWithoutALength) {
    const std::string good = test::someBytes(kSize, 8);
    TestHttpsServer server;
    server.serve("/kelvo/a.bin", good);
    server.serveChunked("/kelvo/b.bin", good);
    TempDir folder;
    Downloader downloader(shortOptions(server));

    for (const char* name : {"a.bin", "b.bin"}) {
        test::writeFile(folder.file(name), kOldContents);
        EXPECT_EQ(downloader.Download(server.url(std::string("/kelvo/") + name), folder.file(name),
                                      expectedFor(good)),
                  Downloader::kSuccess)
            << name << ": " << Downloader::describe(downloader.lastTransfer());
        EXPECT_EQ(test::readFile(folder.file(name)), good) << name;
    }
}

// A server that announces no length gets the expected one checked against
// the free space before any byte is written.
TEST(DownloadExpected, TheExpectedLengthStandsInForAMissingOneInTheFreeSpaceCheck) {
    // A 1 MiB file system receives a 3 MiB chunked body, which announces no length. The failure
    // with 0 bytes written and needed equal to 3,145,728 shows that the expected length was used
    // in the free-space check.
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string good = test::someBytes(3 * 1024 * 1024, 9);
    TestHttpsServer server;
    server.serveChunked(kPath, good);
    Downloader downloader(shortOptions(server));

    EXPECT_EQ(downloader.Download(server.url(kPath), disk.file(kFileName), expectedFor(good)),
              Downloader::kLocalFileError);

    const auto& transfer = downloader.lastTransfer();
    EXPECT_EQ(transfer.bytes, 0);
    EXPECT_EQ(transfer.needed, static_cast<std::int64_t>(good.size()));
    // rfind(..., 0) == 0 is a starts-with test, since the free-space figure after "needed, "
    // varies with the system.
    EXPECT_EQ(Downloader::describe(transfer).rfind(
                  "local file error: not enough free space for the file: " +
                      std::to_string(good.size()) + " bytes needed, ",
                  0),
              0u);
}

// ---------------------------------------------------------------------------
// Small files fetched into memory.

TEST(DownloadFetch, KeepsASmallBodyInMemoryAndWritesNothing) {
    TestHttpsServer server;
    server.serve("/kelvo/small", "release 42\n");
    server.serveChunked("/kelvo/chunked", "chunked body");
    server.respond("/kelvo/missing", 404, "not here");
    Downloader downloader(shortOptions(server));
    std::string body = "left from before";

    // The second argument is the byte cap. The body is replaced, not appended to, so "left from
    // before" is gone.
    EXPECT_EQ(downloader.Fetch(server.url("/kelvo/small"), 100, body), Downloader::kSuccess);
    EXPECT_EQ(body, "release 42\n");
    // Only the prefix is checked, because the duration after "in " varies.
    EXPECT_EQ(Downloader::describe(downloader.lastTransfer()).rfind("200, 11 bytes in ", 0), 0u);
    EXPECT_EQ(downloader.Fetch(server.url("/kelvo/chunked"), 100, body), Downloader::kSuccess);
    EXPECT_EQ(body, "chunked body");
    EXPECT_EQ(downloader.Fetch(server.url("/kelvo/missing"), 100, body), 404);
    // On an HTTP error Fetch returns the status itself and leaves the body empty, so the 404 page
    // is not kept.
    EXPECT_EQ(body, "");
}

TEST(DownloadFetch, ABodyOverTheLimitFailsWithOrWithoutALength) {
    TestHttpsServer server;
    const std::string big = test::someBytes(10 * 1024 * 1024, 3);
    server.serve("/kelvo/announced", big);
    server.serveChunked("/kelvo/chunked", big);
    server.trickle("/kelvo/endless", 200 * 1000);
    Downloader downloader(shortOptions(server));
    std::string body;

    // All three bodies exceed the 65,536-byte cap: an announced length, a chunked one and an
    // endless trickle. The body never grows past the cap in any of them, so the size check, not a
    // time-out, ends the endless one.
    for (const char* path : {"/kelvo/announced", "/kelvo/chunked", "/kelvo/endless"}) {
        EXPECT_EQ(downloader.Fetch(server.url(path), 64 * 1024, body), Downloader::kTooLarge)
            << path;
        EXPECT_LE(body.size(), 64u * 1024) << path;
        EXPECT_EQ(Downloader::describe(downloader.lastTransfer()), "size cap exceeded") << path;
    }
}

}  // namespace
}  // namespace kelvo
