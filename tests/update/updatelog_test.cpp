// The update log: whole lines, appended, rotated at its bound, and silent
// when it cannot be written.
#include "update/updatelog.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace kelvo {
namespace {

using test::readFile;
using test::TempDir;

std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::istringstream in(test::readFileOrEmpty(file));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The event after the time stamp and the level.
std::string eventOf(const std::string& line) {
    return line.substr(line.find(' ', line.find(' ') + 1) + 1);
}

TEST(UpdateLog, ALineIsTheUtcTimeTheLevelAndTheEventOnOneLine) {
    EXPECT_EQ(logLine(1'797'095'781'123, UpdateLog::Level::Info, "run started"),
              "2026-12-12T17:16:21.123Z info run started\n");
    EXPECT_EQ(logLine(5, UpdateLog::Level::Warn, "a\nb\tc\rd"),
              "1970-01-01T00:00:00.005Z warn a b c d\n");
    EXPECT_EQ(logLine(0, UpdateLog::Level::Error, ""), "1970-01-01T00:00:00.000Z error \n");
}

TEST(UpdateLog, EveryRunAppendsToTheSameFile) {
    TempDir folder;
    const std::string file = folder.file(UpdateLog::kFileName);
    UpdateLog(file).info("first run");
    {
        UpdateLog log(file);
        log.warn("second run");
        log.error("stopped");
    }
    const auto written = lines(file);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(eventOf(written[0]), "first run");
    EXPECT_NE(written[1].find(" warn second run"), std::string::npos);
    EXPECT_NE(written[2].find(" error stopped"), std::string::npos);
}

// Past the bound the file becomes kelvo-update.log.1, replacing the one
// before, and a new one is begun; no line is split between the two.
TEST(UpdateLog, RotatesPastItsBoundKeepingOneEarlierFile) {
    TempDir folder;
    const std::string file = folder.file(UpdateLog::kFileName);
    const std::string event(40, 'e');  // 72 bytes a line with its stamp and level
    UpdateLog log(file, 200);
    for (int i = 0; i < 7; ++i) log.info(event + std::to_string(i));

    // A third line would pass 200 bytes: 0 1 | 2 3 | 4 5 | 6.
    const auto current = lines(file);
    const auto previous = lines(file + ".1");
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(eventOf(current[0]), event + "6");
    ASSERT_EQ(previous.size(), 2u);
    EXPECT_EQ(eventOf(previous[0]), event + "4");
    EXPECT_EQ(eventOf(previous[1]), event + "5");
    EXPECT_LE(std::filesystem::file_size(file + ".1"), 200u);
}

TEST(UpdateLog, ALogThatCannotBeWrittenIsPassedOverInSilence) {
    TempDir folder;
    // Root may write anywhere; a folder in the log's place stops it all the same.
    std::filesystem::create_directory(folder.file(UpdateLog::kFileName));
    UpdateLog log(folder.file(UpdateLog::kFileName));
    log.info("nowhere to go");
    EXPECT_TRUE(std::filesystem::is_directory(folder.file(UpdateLog::kFileName)));

    std::filesystem::create_symlink("/dev/null", folder.file("linked.log"));
    UpdateLog linked(folder.file("linked.log"));
    linked.info("not through a link");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("linked.log")));
}

TEST(UpdateLog, AKilledRunLeavesEveryLineItLogged) {
    TempDir folder;
    const std::string file = folder.file(UpdateLog::kFileName);
    test::Child child([&] {
        UpdateLog log(file);
        log.info("one");
        log.info("two");
        ::raise(SIGKILL);
        return 0;
    });
    const auto status = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    ASSERT_EQ(test::describeStatus(*status), "killed by signal 9");
    const auto written = lines(file);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(eventOf(written[1]), "two");
}

}  // namespace
}  // namespace kelvo
