// The exclusive lock on the application folder: one holder at a time, gone
// with its object, and never handed to a program started from the holder.
#include "update/folderlock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "tests/support/tempdir.h"

extern char** environ;

namespace kelvo {
namespace {

using test::TempDir;

TEST(FolderLock, ASecondLockIsRefusedWhileTheFirstLives) {
    TempDir app;
    std::optional<FolderLock> first(std::in_place, app.path());
    ASSERT_TRUE(first->held()) << first->error().message();

    const FolderLock second(app.path());
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.error(), std::errc::operation_would_block) << second.error().message();

    first.reset();
    const FolderLock third(app.path());
    EXPECT_TRUE(third.held()) << third.error().message();
}

// A moved lock stays held by its new owner; an assignment over a held lock
// lets that one go.
TEST(FolderLock, AMoveHandsTheLockOn) {
    TempDir one;
    TempDir two;
    FolderLock first(one.path());
    ASSERT_TRUE(first.held());

    FolderLock moved(std::move(first));
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(FolderLock(one.path()).held()) << "the lock went with the move";

    FolderLock other(two.path());
    ASSERT_TRUE(other.held());
    other = std::move(moved);
    EXPECT_TRUE(other.held());
    EXPECT_TRUE(FolderLock(two.path()).held()) << "the overwritten lock was let go";
    EXPECT_FALSE(FolderLock(one.path()).held());
}

// A program started while the lock is held (as the change log's viewer is)
// does not keep the folder locked after the holder lets go.
TEST(FolderLock, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    TempDir app;
    std::optional<FolderLock> lock(std::in_place, app.path());
    ASSERT_TRUE(lock->held()) << lock->error().message();
    std::string program = "sleep";
    std::string seconds = "5";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

    lock.reset();
    const FolderLock next(app.path());
    int status = 0;
    const bool childRunning = waitpid(child, &status, WNOHANG) == 0;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);

    EXPECT_TRUE(childRunning) << "sleep ended before the lock was tried";
    EXPECT_TRUE(next.held()) << next.error().message();
}

TEST(FolderLock, WhatIsNoFolderCannotBeLocked) {
    TempDir app;
    test::writeFile(app.file("file"), "not a folder");
    const std::pair<const char*, std::errc> cases[] = {
        {"missing", std::errc::no_such_file_or_directory},
        {"file", std::errc::not_a_directory},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const FolderLock lock(app.file(name));
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.error(), expected) << lock.error().message();
    }
}

}  // namespace
}  // namespace kelvo
