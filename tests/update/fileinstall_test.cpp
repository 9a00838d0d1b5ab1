// Putting staged files in place: one rename over the installed file, its
// permission bits kept, and nothing changed when it cannot be done.
#include "update/fileinstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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

TEST(InstallStagedFile, ReplacesTheFileByOneRenameKeepingItsMode) {
    TempDir app;
    fs::create_directory(app.file("tmp"));
    writeFile(app.file("Kelvo.exe"), "old");
    ::chmod(app.file("Kelvo.exe").c_str(), 0750);
    writeFile(app.file("tmp/Kelvo.exe"), "new");
    ::chmod(app.file("tmp/Kelvo.exe").c_str(), 0600);
    struct stat staged {};
    ASSERT_EQ(::stat(app.file("tmp/Kelvo.exe").c_str(), &staged), 0);

    ASSERT_TRUE(
        installStagedFile(app.file("tmp/Kelvo.exe"), app.file("Kelvo.exe"), fs::perms(0755)));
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
    ASSERT_TRUE(installStagedFile(app.file("staged"), app.file("Kelvo.exe"), fs::perms(0755)));
    EXPECT_EQ(modeOf(app.file("Kelvo.exe")), 0755u);
}

TEST(InstallStagedFile, WhatCannotBePutInPlaceChangesNothing) {
    TempDir app;
    writeFile(app.file("staged"), "new");
    fs::create_directory(app.file("Kelvo.exe"));
    EXPECT_FALSE(installStagedFile(app.file("staged"), app.file("Kelvo.exe"), fs::perms(0755)));
    EXPECT_TRUE(fs::is_directory(app.file("Kelvo.exe")));
    EXPECT_EQ(readFile(app.file("staged")), "new");

    writeFile(app.file("ChangeLog.txt"), "old");
    EXPECT_FALSE(
        installStagedFile(app.file("missing"), app.file("ChangeLog.txt"), fs::perms(0644)));
    EXPECT_EQ(readFile(app.file("ChangeLog.txt")), "old");
}

// A staging folder on another file system is copied next to the installed
// file first, so that the last step is still one rename.
TEST(InstallStagedFile, WorksAcrossFileSystems) {
    TempDir app;
    const fs::path shm = "/dev/shm";
    struct stat appStat {};
    struct stat shmStat {};
    if (::stat(shm.c_str(), &shmStat) != 0 || ::stat(app.path().c_str(), &appStat) != 0 ||
        appStat.st_dev == shmStat.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const std::string staged = (shm / ("kelvo-staged-" + std::to_string(::getpid()))).string();
    writeFile(staged, "new");
    writeFile(app.file("ChangeLog.txt"), "old");
    ::chmod(app.file("ChangeLog.txt").c_str(), 0640);
    ASSERT_TRUE(installStagedFile(staged, app.file("ChangeLog.txt"), fs::perms(0644)));
    EXPECT_EQ(readFile(app.file("ChangeLog.txt")), "new");
    EXPECT_EQ(modeOf(app.file("ChangeLog.txt")), 0640u);
    EXPECT_FALSE(fileExists(staged));
    EXPECT_EQ(app.entries(), std::vector<std::string>{"ChangeLog.txt"}) << "no copy left beside it";
}

}  // namespace
}  // namespace kelvo
