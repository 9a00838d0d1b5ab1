// Putting staged files in place: one rename over the installed file, its
// permission bits kept, and nothing changed when it cannot be done.
#include "update/commit/fileinstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/readonlyfolder.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

unsigned modeOf(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The same error, whichever category the system gave it in.
::testing::AssertionResult sameError(std::error_code actual, std::error_code expected) {
    if (actual.default_error_condition() == expected.default_error_condition()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got \"" << actual.message() << "\", expected \"" << expected.message() << "\"";
}

TEST(InstallStagedFile, ReplacesTheFileByOneRenameKeepingItsMode) {
    TempDir app;
    fs::create_directory(app.file("tmp"));
    writeFile(app.file("Kelvo.exe"), "old");
    ::chmod(app.file("Kelvo.exe").c_str(), 0750);
    writeFile(app.file("tmp/Kelvo.exe"), "new");
    ::chmod(app.file("tmp/Kelvo.exe").c_str(), 0600);
    struct stat staged {};
    ASSERT_EQ(::stat(app.file("tmp/Kelvo.exe").c_str(), &staged), 0);

    const auto identity = identityOf(app.file("tmp/Kelvo.exe"));

    const auto ec = installStagedFile(app.file("tmp/Kelvo.exe"), app.file("Kelvo.exe"),
                                      fs::perms(0755), identity);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(readFile(app.file("Kelvo.exe")), "new");
    EXPECT_EQ(modeOf(app.file("Kelvo.exe")), 0750u);
    EXPECT_FALSE(fileExists(app.file("tmp/Kelvo.exe")));
    struct stat st {};
    ::stat(app.file("Kelvo.exe").c_str(), &st);
    EXPECT_EQ(st.st_ino, staged.st_ino) << "the staged file itself was renamed into place";
}

TEST(InstallStagedFile, ANewFileGetsTheGivenMode) {
    TempDir app;
    writeFile(app.file("staged"), "new");
    ::chmod(app.file("staged").c_str(), 0600);
    const auto ec = installStagedFile(app.file("staged"), app.file("Kelvo.exe"), fs::perms(0755));
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(modeOf(app.file("Kelvo.exe")), 0755u);
}

// What cannot be put in place is refused by the check and by the install
// alike, and neither changes anything (a journal beside the installed file
// included).
TEST(InstallStagedFile, WhatCannotBePutInPlaceChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        std::error_code expected;
        bool expectOtherFile = false;  // the identity of another file is expected
    };
    const Case cases[] = {
        {"a missing staged file", [](const TempDir& app) { fs::remove(app.file("staged")); },
         std::make_error_code(std::errc::no_such_file_or_directory)},
        {"an empty staged file", [](const TempDir& app) { writeFile(app.file("staged"), ""); },
         InstallError::EmptyFile},
        {"a folder as the staged file",
         [](const TempDir& app) {
             fs::remove(app.file("staged"));
             fs::create_directory(app.file("staged"));
             writeFile(app.file("staged/inside"), "new");
         },
         InstallError::NotARegularFile},
        {"a link to a file as the staged file",
         [](const TempDir& app) {
             writeFile(app.file("target"), "new");
             fs::remove(app.file("staged"));
             fs::create_symlink(app.file("target"), app.file("staged"));
         },
         InstallError::NotARegularFile},
        {"another file than the one checked", [](const TempDir&) {}, InstallError::AnotherFile,
         true},
        {"a folder at the installed path",
         [](const TempDir& app) {
             fs::remove(app.file("Kelvo.exe"));
             fs::create_directory(app.file("Kelvo.exe"));
         },
         std::make_error_code(std::errc::is_a_directory)},
        {"a link at the installed path",
         [](const TempDir& app) {
             writeFile(app.file("elsewhere"), "old elsewhere");
             fs::remove(app.file("Kelvo.exe"));
             fs::create_symlink(app.file("elsewhere"), app.file("Kelvo.exe"));
         },
         InstallError::NotARegularFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app;
        writeFile(app.file("staged"), "new");
        writeFile(app.file("Kelvo.exe"), "old");
        writeFile(app.file("Kelvo.exe-journal"), "journal");
        writeFile(app.file("other"), "other");
        c.prepare(app);
        const auto expected =
            c.expectOtherFile ? identityOf(app.file("other")) : identityOf(app.file("staged"));
        const auto before = test::folderTree(app.path());

        EXPECT_TRUE(sameError(checkStagedFile(app.file("staged"), app.file("Kelvo.exe"), expected),
                              c.expected));
        EXPECT_EQ(test::folderTree(app.path()), before);
        EXPECT_TRUE(sameError(
            installStagedFile(app.file("staged"), app.file("Kelvo.exe"), fs::perms(0755), expected),
            c.expected));
        EXPECT_EQ(test::folderTree(app.path()), before);
    }
}

// Nothing stands in the way: the check says so and changes nothing.
TEST(InstallStagedFile, TheCheckPassesAPlaceableFileAndChangesNothing) {
    TempDir app;
    writeFile(app.file("staged"), "new");
    writeFile(app.file("Kelvo.exe-journal"), "journal");
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "over an installed file" : "without an installed file");
        if (installed) writeFile(app.file("Kelvo.exe"), "old");
        const auto before = test::folderTree(app.path());

        const auto ec = checkStagedFile(app.file("staged"), app.file("Kelvo.exe"),
                                        identityOf(app.file("staged")));

        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(test::folderTree(app.path()), before);
    }
}

// A rollback journal under the installed file's name belongs to the file
// being replaced: it goes before the rename, so that it can never be played
// back into the new file. A journal of another file stays.
TEST(InstallStagedFile, TheInstalledFilesStaleJournalIsRemoved) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"beside the installed file",
         {{"Master.MDB", "old"}, {"Master.MDB-journal", "stale"}},
         {"Master.MDB"}},
        {"without an installed file", {{"Master.MDB-journal", "stale"}}, {"Master.MDB"}},
        {"of another file",
         {{"Master.MDB", "old"},
          {"Contacts.MDB-journal", "kept"},
          {"Master.MDB-journal.1", "kept"}},
         {"Contacts.MDB-journal", "Master.MDB", "Master.MDB-journal.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app;
        fs::create_directory(app.file("tmp"));
        writeFile(app.file("tmp/MasterNew.MDB"), "new");
        for (const auto& [name, content] : c.files) writeFile(app.file(name), content);

        const auto ec = installStagedFile(app.file("tmp/MasterNew.MDB"), app.file("Master.MDB"),
                                          fs::perms(0600));

        ASSERT_FALSE(ec) << ec.message();
        auto after = c.after;
        after.push_back("tmp");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(app.entries(), after);
        EXPECT_EQ(readFile(app.file("Master.MDB")), "new");
        for (const auto& name : c.after) {
            if (name != "Master.MDB") {
                EXPECT_EQ(readFile(app.file(name)), "kept") << name;
            }
        }
    }
}

// A name for a staged file on a file system other than `app`'s (/dev/shm),
// or "" when there is none.
std::string stagedOnAnotherFileSystem(const TempDir& app) {
    const fs::path shm = "/dev/shm";
    struct stat appStat {};
    struct stat shmStat {};
    if (::stat(shm.c_str(), &shmStat) != 0 || ::stat(app.path().c_str(), &appStat) != 0 ||
        appStat.st_dev == shmStat.st_dev) {
        return {};
    }
    return (shm / ("kelvo-staged-" + std::to_string(::getpid()))).string();
}

// A staging folder on another file system is copied next to the installed
// file first, so that the last step is still one rename.
TEST(InstallStagedFile, WorksAcrossFileSystems) {
    TempDir app;
    const std::string staged = stagedOnAnotherFileSystem(app);
    if (staged.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
    writeFile(staged, "new");
    writeFile(app.file("ChangeLog.txt"), "old");
    ::chmod(app.file("ChangeLog.txt").c_str(), 0640);
    const auto ec = installStagedFile(staged, app.file("ChangeLog.txt"), fs::perms(0644));
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(readFile(app.file("ChangeLog.txt")), "new");
    EXPECT_EQ(modeOf(app.file("ChangeLog.txt")), 0640u);
    EXPECT_FALSE(fileExists(staged));
    EXPECT_EQ(app.entries(), std::vector<std::string>{"ChangeLog.txt"}) << "no copy left beside it";
}

// A copy across file systems that was killed left its temporary file beside
// the installed one (".<name>.new" in earlier versions): the next copy clears
// both, and the files of other names stay.
TEST(InstallStagedFile, ACopyAcrossFileSystemsClearsWhatAKilledOneLeft) {
    TempDir app;
    const std::string staged = stagedOnAnotherFileSystem(app);
    if (staged.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
    writeFile(staged, "new");
    writeFile(app.file("Master.MDB"), "old");
    ::chmod(app.file("Master.MDB").c_str(), 0600);
    const std::vector<std::string> leftovers{".Master.MDB.new", ".Master.MDB.part-0123456789ab"};
    const std::vector<std::string> others{".Contacts.MDB.new", ".Master.MDB.part-0123456789a"};
    for (const auto& name : leftovers) writeFile(app.file(name), "half a copy");
    for (const auto& name : others) writeFile(app.file(name), name);

    const auto ec = installStagedFile(staged, app.file("Master.MDB"), fs::perms(0644));

    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(readFile(app.file("Master.MDB")), "new");
    EXPECT_EQ(modeOf(app.file("Master.MDB")), 0600u);
    EXPECT_FALSE(fileExists(staged));
    std::vector<std::string> expected = others;
    expected.push_back("Master.MDB");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(app.entries(), expected);
    for (const auto& name : others) EXPECT_EQ(readFile(app.file(name)), name);
}

// A small file written whole: the old file's mode is kept, a new one gets
// the given mode, no temporary file stays, and a write that cannot be done
// leaves the old file as it was.
TEST(WriteWholeFile, ReplacesTheFileWholeKeepingItsMode) {
    TempDir app;
    ASSERT_FALSE(writeWholeFile(app.file("record"), "release 1\n", fs::perms(0640)));
    EXPECT_EQ(modeOf(app.file("record")), 0640u);
    ::chmod(app.file("record").c_str(), 0600);
    // What a killed write left goes; what belongs to other files stays.
    writeFile(app.file(".record.part-0123456789ab"), "half");
    writeFile(app.file(".recorder.part-0123456789ab"), "another file's");
    ASSERT_FALSE(writeWholeFile(app.file("record"), "release 2\n", fs::perms(0644)));

    EXPECT_EQ(readFile(app.file("record")), "release 2\n");
    EXPECT_EQ(modeOf(app.file("record")), 0600u);
    EXPECT_EQ(app.entries(), (std::vector<std::string>{".recorder.part-0123456789ab", "record"}));
}

TEST(WriteWholeFile, AWriteThatCannotBeDoneLeavesTheOldFile) {
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.available() && ::geteuid() == 0) GTEST_SKIP() << disk.why();
    ASSERT_FALSE(writeWholeFile(disk.file("record"), "release 41\n", fs::perms(0644)));
    test::ReadOnlyFolder readOnly(disk.path());
    if (!readOnly.done()) GTEST_SKIP() << "cannot make " << disk.path() << " read-only";

    const std::error_code error =
        writeWholeFile(disk.file("record"), "release 42\n", fs::perms(0644));

    EXPECT_TRUE(error == std::errc::read_only_file_system || error == std::errc::permission_denied)
        << error.message();
    readOnly.restore();
    EXPECT_EQ(readFile(disk.file("record")), "release 41\n");
    EXPECT_EQ(checkWholeFile(disk.file("record")), std::error_code());
    fs::remove(disk.file("record"));
    fs::create_directory(disk.file("record"));
    EXPECT_EQ(checkWholeFile(disk.file("record")), std::errc::is_a_directory);
}

}  // namespace
}  // namespace kelvo
