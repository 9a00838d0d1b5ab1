// The installed-release record: none is release 0, a written record reads
// back, and a damaged one is an error (never a number).
#include "update/releaserecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/tempdir.h"
#include "update/commit/fileinstall.h"

namespace kelvo {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Builds the one-name list that TempDir::entries() is compared with, so any file left beside the
// record fails the check.
std::vector<std::string> only(const std::string& name) { return {name}; }

TEST(ReleaseRecord, NoRecordIsReleaseZero) {
    TempDir app;
    std::string error;
    // A folder with no record reads as release 0 and leaves error empty, so absence counts as a
    // result, not a failure.
    EXPECT_EQ(ReleaseRecord::read(app.path(), &error), 0u);
    EXPECT_EQ(error, "");
}

TEST(ReleaseRecord, WrittenRecordsReadBack) {
    TempDir app;
    for (const std::uint64_t release : {42u, 43u, 7u}) {
        // ASSERT_FALSE requires the whole-file write to report nothing, and each pass overwrites
        // the same record path.
        ASSERT_FALSE(writeWholeFile(ReleaseRecord::path(app.path()), ReleaseRecord::text(release),
                                    std::filesystem::perms(0644)));
        std::string error;
        // The order 42, 43, 7 shows that a smaller number written later replaces a larger one
        // instead of being kept beside it.
        EXPECT_EQ(ReleaseRecord::read(app.path(), &error), release) << error;
    }
    // The record for 7 is exactly one line, "release 7", with its newline.
    EXPECT_EQ(readFile(app.file("kelvo-release")), "release 7\n");
    EXPECT_EQ(app.entries(), only("kelvo-release")) << "no temporary file is left";
}

TEST(ReleaseRecord, DamagedRecordsAreErrors) {
    // Each text breaks one rule of the single line "release <number>": no line end, an extra line,
    // CR, a sign, a doubled space, a capital, an out-of-range or hundred-digit number, or a second
    // record.
    const std::string cases[] = {
        "",
        "release 42",
        "release 42\n\n",
        "release 42\r\n",
        "release -1\n",
        "release +1\n",
        "release  42\n",
        "Release 42\n",
        "release 9223372036854775808\n",
        "release 42\nrelease 43\n",
        "release " + std::string(100, '1') + "\n",
    };
    TempDir app;
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        writeFile(app.file("kelvo-release"), content);
        std::string error;
        EXPECT_EQ(ReleaseRecord::read(app.path(), &error), std::nullopt);
        // Every damaged text, whatever its fault, yields the same wording in the error.
        EXPECT_NE(error.find("is not one line \"release <number>\""), std::string::npos) << error;
    }
    std::filesystem::remove(app.file("kelvo-release"));
    // A directory where the record belongs makes the read itself fail, which must be reported as
    // "cannot read" and not as the format error.
    std::filesystem::create_directory(app.file("kelvo-release"));
    std::string error;
    EXPECT_EQ(ReleaseRecord::read(app.path(), &error), std::nullopt);
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelvo
