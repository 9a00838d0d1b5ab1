// The real kelvo-update binary, built for a local test server, stopped dead
// at each call that changes the disk, and started twice in one folder.
//
// The client must never be left half updated: after a kill at any point
// every file it uses is whole, either the old one or the new one, each
// database holds all of the user's rows in one layout, and no chat log is
// lost; a second run then finishes the job, leaving exactly what an
// uninterrupted run leaves. A second copy started beside a running one must
// step aside at once, without a window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/killsweep/sweepfixture.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The calls that change what is on disk, as strace names them. Each call of
// the first group is a kill point; the data writes are many and alike, so
// an even sample of them is, enough for at least kMinimumPoints in all.
const std::vector<std::string> kEveryCall = {
    "rename",  "renameat", "renameat2", "unlink",    "unlinkat", "rmdir",    "mkdir",
    "mkdirat", "fsync",    "fdatasync", "ftruncate", "truncate", "fchmod",   "fchmodat",
    "chmod",   "flock",    "link",      "linkat",    "symlink",  "symlinkat"};
const std::vector<std::string> kSampledCalls = {"write", "pwrite64", "sync_file_range",
                                                "copy_file_range", "sendfile"};
constexpr std::size_t kMinimumPoints = 60;
constexpr std::size_t kMinimumSample = 16;
// The points come from one listed run and are then reached by others; a
// run that no longer makes the calls it was listed with (or a plan that
// counts them wrong) would let the sweep pass on the few it still reaches.
constexpr std::size_t kMinimumReachedPercent = 90;

// The sweep gives up trying further points past this, so that a program
// that hangs at every point still gets its report before ctest's timeout.
constexpr auto kSweepBudget = std::chrono::minutes(10);

// The refused copy has no business running longer than a start takes.
constexpr auto kAtOnce = 3000ms;

std::vector<SweepPoint> killPoints(const CallListing& listing) {
    auto points = everyCall(allCalls(listing, kEveryCall));
    const std::size_t wanted =
        std::max(kMinimumSample, kMinimumPoints - std::min(kMinimumPoints, points.size()));
    const auto sample = evenSample(allCalls(listing, kSampledCalls), wanted);
    points.insert(points.end(), sample.begin(), sample.end());
    return points;
}

class UpdaterStops : public SweepFixture {};

TEST_P(UpdaterStops, AKillAtAnyCallLeavesTheClientWholeAndTheNextRunFinishesTheJob) {
    const auto started = std::chrono::steady_clock::now();
    const FolderSnapshot oldState = snapshotFolder(m_fixture.freshCopy().path());
    const FolderSnapshot newState = cleanEndState();
    ASSERT_FALSE(HasFailure());

    // Which calls one whole run makes.
    std::vector<std::string> listed = kEveryCall;
    listed.insert(listed.end(), kSampledCalls.begin(), kSampledCalls.end());
    const TempDir listing("kelvo-sweep-listing");
    {
        const TempDir app = m_fixture.freshCopy();
        const auto outcome = run(
            app.path(), UpdaterProcess::Trace::listing(joined(listed, ","), listing.file("calls")));
        ASSERT_TRUE(outcome.exitedZero() && outcome.dialogShown)
            << "the run under strace: " << outcome.describe();
    }
    const CallListing calls(readFile(listing.file("calls")));
    std::cout << "calls of one run: " << calls.summary() << "\n";

    const auto points = killPoints(calls);
    int reached = 0;
    std::vector<std::string> violations;
    std::vector<std::string> failures;
    std::vector<std::string> mixed;
    std::size_t tried = 0;
    for (const auto& point : points) {
        if (std::chrono::steady_clock::now() - started > kSweepBudget) {
            failures.push_back("the sweep ran out of time after " + std::to_string(tried) + " of " +
                               std::to_string(points.size()) + " points");
            break;
        }
        ++tried;
        const TempDir app = m_fixture.freshCopy();
        const auto stopped =
            run(app.path(), UpdaterProcess::Trace::killing(point.syscall, point.n));
        if (stopped.exitedZero() && stopped.dialogShown) continue;  // the call never came
        ++reached;
        if (!stopped.killed()) {
            violations.push_back(point.name() +
                                 " the run neither died there nor finished: " + stopped.describe());
        }
        const auto killed = inspectStoppedFolder(app.path(), oldState, newState);
        for (const auto& violation : killed.violations) {
            violations.push_back(point.name() + " after the kill: " + violation);
        }
        // Not wrong in itself (the last steps put the parts in place one by
        // one), but it shows where the run changes the client.
        if (!killed.updated.empty() && !killed.untouched.empty()) {
            mixed.push_back(point.name() + " new: " + joined(killed.updated, ", "));
        }

        const auto again = run(app.path());
        if (!again.exitedZero() || !again.dialogShown) {
            failures.push_back(point.name() + " the second run: " + again.describe());
        }
        for (const auto& difference : snapshotDifferences(newState, snapshotFolder(app.path()))) {
            failures.push_back(point.name() + " after the second run: " + difference);
        }
    }

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "kill points tried: " << tried << " of " << points.size()
              << ", reached: " << reached
              << ", not reached: " << tried - static_cast<std::size_t>(reached)
              << "\nkill points that left old and new parts side by side: " << mixed.size()
              << (mixed.empty() ? "" : "\n  ") << joined(mixed, "\n  ")
              << "\nviolations after the kill: " << violations.size()
              << "\nfailures after the second run: " << failures.size()
              << "\nsweep time: " << seconds.count() << " s\n";
    EXPECT_GE(static_cast<std::size_t>(reached) * 100, points.size() * kMinimumReachedPercent)
        << "only " << reached << " of " << points.size()
        << " planned kill points were reached; at least " << kMinimumReachedPercent << "% must be";
    EXPECT_TRUE(violations.empty()) << "violations after the kill:\n" << joined(violations, "\n");
    EXPECT_TRUE(failures.empty()) << "failures after the second run:\n" << joined(failures, "\n");
}

TEST_P(UpdaterStops, ASecondCopyInTheSameFolderEndsAtOnceWithoutAWindow) {
    const FolderSnapshot newState = cleanEndState();
    ASSERT_FALSE(HasFailure());
    const TempDir app = m_fixture.freshCopy();
    // The recording opener has seen the clean run; only this folder's counts now.
    std::error_code ignored;
    fs::remove(m_programs.log("xdg-open"), ignored);

    std::vector<UpdaterProcess::Outcome> outcomes;
    {
        UpdaterProcess first(m_display, m_env, app.path());
        std::this_thread::sleep_for(150ms);
        UpdaterProcess second(m_display, m_env, app.path());
        for (;;) {
            const bool firstOver = first.step();
            const bool secondOver = second.step();
            if (firstOver && secondOver) break;
            std::this_thread::sleep_for(20ms);
        }
        outcomes = {first.finish(), second.finish()};
    }
    const std::string both =
        "first copy: " + outcomes[0].describe() + "\nsecond copy: " + outcomes[1].describe();

    const auto ran = std::count_if(outcomes.begin(), outcomes.end(),
                                   [](const auto& outcome) { return outcome.windowShown; });
    ASSERT_EQ(ran, 1) << "exactly one copy may show a window\n" << both;
    const auto& runner = outcomes[0].windowShown ? outcomes[0] : outcomes[1];
    const auto& refused = outcomes[0].windowShown ? outcomes[1] : outcomes[0];
    EXPECT_TRUE(runner.exitedZero() && runner.dialogShown) << both;
    ASSERT_TRUE(refused.status.has_value()) << both;
    EXPECT_TRUE(WIFEXITED(*refused.status) && WEXITSTATUS(*refused.status) != 0) << both;
    EXPECT_LT(refused.elapsed, kAtOnce) << both;
    EXPECT_EQ(std::count(refused.stderrText.begin(), refused.stderrText.end(), '\n'), 1) << both;
    EXPECT_EQ(refused.stderrText.find('\n'), refused.stderrText.size() - 1) << both;

    EXPECT_EQ(m_programs.recorded("xdg-open", 2s), app.file("ChangeLog.txt") + "\n");
    const auto differences = snapshotDifferences(newState, snapshotFolder(app.path()));
    EXPECT_TRUE(differences.empty()) << joined(differences, "\n");

    // Both copies wrote to the one log: the refused one says why it ended.
    const std::string log = readFile(app.file("kelvo-update.log"));
    EXPECT_NE(log.find("error no lock on the application folder: another copy is already "
                       "updating this folder; this copy ends"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("info the run succeeded"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, UpdaterStops,
                         ::testing::Values(ReleaseMode::Unsigned, ReleaseMode::Signed), modeName);

}  // namespace
}  // namespace kelvo::test
