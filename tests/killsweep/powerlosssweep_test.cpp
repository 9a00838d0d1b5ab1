// The real kelvo-update binary, built for a local test server, cut off by a
// power loss after each call that changes the client folder.
//
// A power cut is harsher than a kill: what the file system had not yet been
// told to make durable may be gone, in part or in another order. The model
// (CrashReplay holds it):
// - a write to a file (and a truncation or mode change) is durable only
//   after a later fsync/fdatasync of that file returned; until then a cut
//   may lose it, or keep a prefix of the file's unsynced writes that ends
//   on a page boundary;
// - making, renaming and removing a file or folder is durable only after a
//   later fsync of the folder that holds it (of both folders for a rename)
//   returned; until then a cut may lose it, but such changes reach the disk
//   in the order they were made (a later one is never kept while an
//   earlier one is lost).
// One whole run is recorded under strace with the data it writes; each
// crash state is then rebuilt by replaying a part of its calls onto a copy
// of the folder as the run found it. After every call that changed the
// folder the sweep checks the state that keeps nothing that was not yet
// durable, and the mixed ones: all entry changes but only durable data, all
// data but only durable entry changes, and all but a torn half of the last
// unsynced file.
//
// In every state each client file must be whole, its old or its new self
// (the databases pass their integrity check, hold all their rows in one
// layout, and any journal beside them is one that plays back), and no chat
// log is lost; once the run has logged its success, a cut must not take
// any part of the update back. A fault-free next run on the state must
// then end as a clean run ends, carrying nothing twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/killsweep/crashreplay.h"
#include "tests/killsweep/recordedrun.h"
#include "tests/killsweep/sweepfixture.h"

namespace kelvo::test {
namespace {

// The calls that change the disk, and those that say which file a
// descriptor writes where, and whose descriptors those are.
const std::string kRecorded =
    "clone,clone3,fork,vfork,open,openat,creat,close,lseek,write,pwrite64,writev,pwritev,pwritev2,"
    "ftruncate,truncate,"
    "fallocate,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,rmdir,"
    "fchmod,fchmodat,chmod,link,linkat,symlink,symlinkat";

// A recording that the model cannot follow to its end (a call it does not
// know, a sweep out of time) would let the sweep pass on the points before.
constexpr std::size_t kMinimumReachedPercent = 90;

// The sweep stops trying further points past this, so that a program that
// hangs in every state still gets its report before ctest's timeout.
constexpr auto kSweepBudget = std::chrono::minutes(8);

const std::string kSucceeded = "info the run succeeded";

class UpdaterPowerLoss : public SweepFixture {};

TEST_P(UpdaterPowerLoss, EveryStateAPowerCutCanLeaveIsWholeAndTheNextRunFinishesTheJob) {
    const auto started = std::chrono::steady_clock::now();
    const FolderSnapshot oldState = snapshotFolder(m_fixture.freshCopy().path());
    const FolderSnapshot newState = cleanEndState();
    ASSERT_FALSE(HasFailure());

    const TempDir recording("kelvo-powerloss-recording");
    const TempDir recorded = m_fixture.freshCopy();
    {
        const auto outcome = run(
            recorded.path(), UpdaterProcess::Trace::recording(kRecorded, recording.file("calls")));
        ASSERT_TRUE(outcome.exitedZero() && outcome.dialogShown)
            << "the recorded run: " << outcome.describe();
    }
    const mode_t umask = ::umask(0);
    ::umask(umask);
    const CrashReplay replay(m_fixture.path(), recorded.path(),
                             RecordedRun(readFile(recording.file("calls"))), umask);
    const auto& points = replay.points();
    ASSERT_FALSE(points.empty()) << "no call of the recorded run changed the folder";
    // The whole run replayed gives what the run left, or the model misreads
    // the recording and its crash states are not the run's.
    {
        const TempDir whole("kelvo-powerloss-whole");
        replay.write(replay.stateAfter(points.size() - 1, CrashReplay::Keep::Everything),
                     whole.path());
        const auto replayed = folderTree(whole.path());
        const auto left = folderTree(recorded.path());
        std::vector<std::string> differences;
        for (const auto& [path, bytes] : left) {
            const auto found = replayed.find(path);
            if (found == replayed.end() || found->second != bytes) differences.push_back(path);
        }
        for (const auto& [path, bytes] : replayed) {
            if (left.count(path) == 0) differences.push_back(path + " (extra)");
        }
        ASSERT_TRUE(differences.empty())
            << "the replayed run differs from the recorded one in " << joined(differences, ", ");
    }
    const std::size_t planned = points.size() + replay.unreachable();
    std::size_t succeededAt = points.size();
    for (std::size_t i = 0; i < points.size() && succeededAt == points.size(); ++i) {
        if (points[i].written.find(kSucceeded) != std::string::npos) succeededAt = i;
    }
    EXPECT_LT(succeededAt, points.size()) << "the recorded run never logged its success";

    std::map<std::string, std::size_t> pointsByKind;
    std::map<std::string, std::size_t> statesByKind;
    std::map<CrashReplay::Keep, std::size_t> statesByKeep;
    // A state is checked once, but once more after the run's success: then
    // it must hold the whole update.
    std::set<std::pair<std::size_t, bool>> checked;
    std::size_t reached = 0;
    std::size_t states = 0;
    std::vector<std::string> violations;
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (std::chrono::steady_clock::now() - started > kSweepBudget) {
            failures.push_back("the sweep ran out of time after " + std::to_string(i) + " of " +
                               std::to_string(points.size()) + " points");
            break;
        }
        const auto& point = points[i];
        ++reached;
        ++pointsByKind[point.call];
        for (const auto keep : CrashReplay::everyKeep()) {
            const auto state = replay.stateAfter(i, keep);
            ++states;
            const bool succeeded = i >= succeededAt;
            if (!checked.insert({CrashReplay::fingerprint(state), succeeded}).second) continue;
            ++statesByKind[point.call];
            ++statesByKeep[keep];
            const std::string name = "after call " + std::to_string(i + 1) + " (" +
                                     excerpt(point.line, 160) + "), keeping " +
                                     CrashReplay::describe(keep);

            // Inspected in one copy (opening a database may play its
            // journal back), run again in another.
            const TempDir cut("kelvo-powerloss-state");
            replay.write(state, cut.path());
            const auto found = inspectStoppedFolder(cut.path(), oldState, newState);
            for (const auto& violation : found.violations) {
                violations.push_back(name + ": " + violation);
            }
            if (succeeded && !found.untouched.empty()) {
                violations.push_back(name +
                                     ": the run had logged its success, yet these are old: " +
                                     joined(found.untouched, ", "));
            }
            const TempDir app("kelvo-powerloss-app");
            replay.write(state, app.path());
            const auto again = run(app.path());
            if (!again.exitedZero() || !again.dialogShown) {
                failures.push_back(name + ": the next run: " + again.describe());
            }
            for (const auto& difference :
                 snapshotDifferences(newState, snapshotFolder(app.path()))) {
                failures.push_back(name + ": after the next run: " + difference);
            }
        }
    }

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "crash points planned: " << planned << ", reached: " << reached << "\n";
    if (!replay.unknownCall().empty()) {
        std::cout << "the model stops at a call it does not know: " << replay.unknownCall() << "\n";
    }
    std::cout << "per call kind: points, distinct states checked\n";
    for (const auto& [kind, count] : pointsByKind) {
        std::cout << "  " << kind << ": " << count << ", " << statesByKind[kind] << "\n";
    }
    std::cout << "states built: " << states << ", distinct and checked: " << checked.size() << "\n";
    for (const auto& [keep, count] : statesByKeep) {
        std::cout << "  first found keeping " << CrashReplay::describe(keep) << ": " << count
                  << "\n";
    }
    std::cout << "violations in a crash state: " << violations.size()
              << "\nfailures of the next run: " << failures.size()
              << "\nsweep time: " << seconds.count() << " s\n";
    EXPECT_GE(reached * 100, planned * kMinimumReachedPercent)
        << "only " << reached << " of " << planned
        << " planned crash points were reached; at least " << kMinimumReachedPercent << "% must be";
    EXPECT_TRUE(violations.empty()) << "violations in a crash state:\n" << joined(violations, "\n");
    EXPECT_TRUE(failures.empty()) << "failures of the next run:\n" << joined(failures, "\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, UpdaterPowerLoss,
                         ::testing::Values(ReleaseMode::Unsigned, ReleaseMode::Signed), modeName);

}  // namespace
}  // namespace kelvo::test
