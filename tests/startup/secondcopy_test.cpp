// A second copy of the program, refused by the folder lock, says why it ends
// in the folder's log without rotating the log that the running copy writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/child.h"
#include "tests/support/tempdir.h"
#include "update/folderlock.h"
#include "update/updatelog.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SecondCopy, IsRefusedWithoutRotatingTheRunningCopysLog) {
    test::TempDir app("kelvo-secondcopy");
    const std::string program = app.file("kelvo-update");
    fs::copy_file(KELVO_UPDATER, program);
    // The running copy's log, one short line from its bound: any line the
    // refused copy writes would take it past.
    const std::string running(UpdateLog::kRotateBytes - 10, 'x');
    const std::string logFile = app.file(UpdateLog::kFileName);
    test::writeFile(logFile, running);

    const FolderLock runningCopy(app.path());
    ASSERT_TRUE(runningCopy.held());
    test::Child second({program}, {{}, app.path(), app.file("stderr.txt")});
    const auto status = second.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the refused copy did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << test::describeStatus(*status);
    EXPECT_NE(test::readFile(app.file("stderr.txt")).find("another copy is already updating"),
              std::string::npos);

    EXPECT_FALSE(test::fileExists(logFile + ".1"));
    const std::string log = test::readFile(logFile);
    ASSERT_EQ(log.compare(0, running.size(), running), 0) << "the running copy's log was replaced";
    EXPECT_NE(log.find("error no lock on the application folder: another copy is already "
                       "updating this folder; this copy ends\n",
                       running.size()),
              std::string::npos)
        << log.substr(running.size());
}

}  // namespace
}  // namespace kelvo
