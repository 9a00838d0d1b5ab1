// The real kelvo-update binary, built for a local test server, with one
// call that changes the disk, or one read of the old databases, failing
// once (a full disk, a failing device) while the run goes on to its end.
//
// The run may get over the error or stop with its dialog; either way the
// user must not lose anything: a run that reports success leaves exactly
// what an undisturbed run leaves; one that stops leaves every client file
// whole, in its old or its new form, and when it stopped before its commit
// phase, nothing of its own beside them; and the next run, with the error
// gone, finishes the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/killsweep/sweepfixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// Every call of these fails once in its own run, and so does every open
// that may create a file; the data writes and the reads of the old
// databases are many and alike, so an even sample of each does, the writes
// enough of them for at least kMinimumPoints in all.
const std::vector<std::string> kEveryCall = {"fsync",     "fdatasync", "rename",    "renameat",
                                             "renameat2", "truncate",  "ftruncate", "unlink",
                                             "unlinkat",  "rmdir",     "mkdir"};
const std::vector<std::string> kWrites = {"write", "pwrite64"};
const std::vector<std::string> kReads = {"pread64", "read"};
constexpr std::size_t kMinimumPoints = 80;
constexpr std::size_t kMinimumWrites = 16;
constexpr std::size_t kReadSample = 12;
// The points come from listed runs, and each must then fail the call it was
// listed with; a run that no longer makes those calls (or a plan that
// counts them wrong) would let the sweep pass on the few it still hits.
constexpr std::size_t kMinimumHitPercent = 90;

// The sweep gives up trying further points past this, so that a program
// that hangs at every point still gets its report before ctest's timeout.
constexpr auto kSweepBudget = std::chrono::minutes(11);

const std::string kSucceeded = "info the run succeeded";
const std::string kStops = "the run stops with the dialog \"";
// Logged from the commit phase's first step on; before it the client is untouched.
const std::string kCommitPhase = "commit:";

// A failing device says so on a flush or a read; anything that adds to the
// disk may find it full.
std::string errorFor(const std::string& syscall) {
    return syscall == "fsync" || syscall == "fdatasync" || syscall == "pread64" || syscall == "read"
               ? "EIO"
               : "ENOSPC";
}

struct FaultPoint {
    SweepPoint call;
    std::string error;
    bool oldDatabasesOnly;  // counted among the calls on Master.MDB and Contacts.MDB only
    std::string listed;     // what the call worked on in the listed run
    int rank;               // its place among the calls of its name on the same path
    std::string name() const {
        return "(" + call.syscall + (oldDatabasesOnly ? " on the old databases" : "") + ", " +
               std::to_string(call.n) + ", " + error + ")";
    }
};

// What a call works on, comparable between runs in different folders: the
// path it names or the one its descriptor is open on (strace -y), the
// folder and the random suffix of a temporary file left out.
std::string callTarget(const std::string& line, const std::string& folder) {
    static const std::regex kDescriptorPath(R"(^\d+<([^>]*)>)");
    static const std::regex kPath(R"x("([^"]*)")x");
    static const std::regex kRandom(R"(\.part-[0-9a-f]+)");
    const auto open = line.find('(');
    const std::string name = line.substr(0, open);
    const std::string arguments = line.substr(open + 1);
    const bool onDescriptor =
        !arguments.empty() && std::isdigit(static_cast<unsigned char>(arguments[0]));
    std::smatch found;
    if (!std::regex_search(arguments, found, onDescriptor ? kDescriptorPath : kPath)) return name;
    std::string path = found[1];
    if (path == folder || path.rfind(folder + "/", 0) == 0) {
        path = "<app>" + path.substr(folder.size());
    }
    return name + " " + std::regex_replace(path, kRandom, ".part-*");
}

// The place among the calls of `name` of the rank-th one on `target`; 0
// when there is none.
int ordinalOn(const CallListing& calls, const std::string& name, const std::string& folder,
              const std::string& target, int rank) {
    for (int n = 1; n <= calls.count(name); ++n) {
        if (callTarget(calls.call(name, n), folder) == target && --rank == 0) return n;
    }
    return 0;
}

// A write of data to a file, not to the event loop's wake-up descriptor, a
// pipe or a socket: strace -y shows the path the descriptor is open on.
bool writesFile(const std::string& line) {
    static const std::regex kFileWrite(R"(^\w+\(\d+</)");
    return std::regex_search(line, kFileWrite);
}

// An open that makes the file when it is not there.
bool createsFile(const std::string& line) { return line.find("O_CREAT") != std::string::npos; }

// How a run with a failed call ended, by its log.
struct RunEnd {
    enum class Kind { Succeeded, Stopped, Unclear } kind;
    std::string dialog;  // of a stop
    bool inCommitPhase = false;
    std::string describe() const {
        switch (kind) {
            case Kind::Succeeded:
                return "success";
            case Kind::Stopped:
                return "stop \"" + dialog + "\"" + (inCommitPhase ? " in the commit phase" : "");
            case Kind::Unclear:
                break;
        }
        return "neither success nor stop";
    }
};

RunEnd runEnd(const std::string& log, const UpdaterProcess::Outcome& outcome) {
    RunEnd end{RunEnd::Kind::Unclear, {}, log.find(kCommitPhase) != std::string::npos};
    const auto stop = log.find(kStops);
    if (log.find(kSucceeded) != std::string::npos && outcome.exitedZero() && outcome.dialogShown) {
        end.kind = RunEnd::Kind::Succeeded;
    } else if (stop != std::string::npos && outcome.dialogShown) {
        end.kind = RunEnd::Kind::Stopped;
        const auto from = stop + kStops.size();
        end.dialog = log.substr(from, log.find('"', from) - from);
    } else if (outcome.dialogShown && outcome.closePressed) {
        // The failed call was the write of the log line itself.
        end.kind = RunEnd::Kind::Stopped;
        end.dialog = "(not in the log)";
    }
    return end;
}

// The line of strace's output that shows the failed call.
std::string injectedCall(const std::string& straceOutput) {
    const auto marker = straceOutput.find(" (INJECTED)");
    if (marker == std::string::npos) return {};
    const auto start = straceOutput.rfind('\n', marker);
    const auto from = start == std::string::npos ? 0 : start + 1;
    return straceOutput.substr(from, marker - from);
}

// What a run that stopped before its commit phase left that the client
// folder did not hold before: downloads, new databases, journals, staged
// files. Only names: opening a database might play a journal back.
std::vector<std::string> leftovers(const std::string& folder, const FolderSnapshot& oldState) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        if (relative == "kelvo-update" || relative.rfind("kelvo-update.log", 0) == 0) continue;
        if (oldState.count(relative) == 0) found.push_back(relative);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// One point's findings of one kind on one line.
std::string summarized(const std::vector<std::string>& findings) {
    constexpr std::size_t kShown = 6;
    std::vector<std::string> shown(findings.begin(),
                                   findings.begin() + std::min(kShown, findings.size()));
    std::string text = joined(shown, "; ");
    if (findings.size() > kShown) {
        text += "; and " + std::to_string(findings.size() - kShown) + " more";
    }
    return text;
}

class UpdaterIoErrors : public SweepFixture {
  protected:
    // The calls of one run under strace that must end as a clean one, and
    // the folder it ran in.
    struct Listing {
        CallListing calls;
        std::string folder;
    };
    Listing listCalls(const std::string& syscalls, bool oldDatabasesOnly) {
        const TempDir app = m_fixture.freshCopy();
        const TempDir output("kelvo-sweep-listing");
        auto trace = UpdaterProcess::Trace::listing(syscalls, output.file("calls"),
                                                    tracedPaths(app.path(), oldDatabasesOnly));
        trace.fdPaths = true;
        const auto outcome = run(app.path(), trace);
        EXPECT_TRUE(outcome.exitedZero() && outcome.dialogShown)
            << "the run under strace (" << syscalls << "): " << outcome.describe();
        return {CallListing(readFile(output.file("calls"))), fs::canonical(app.path()).string()};
    }

    // What confines a trace to the calls on the old databases, or nothing.
    static std::vector<std::string> tracedPaths(const std::string& folder, bool oldDatabasesOnly) {
        if (!oldDatabasesOnly) return {};
        // strace compares the paths that the descriptors are open on.
        const std::string real = fs::canonical(folder).string();
        return {real + "/Master.MDB", real + "/Contacts.MDB"};
    }
};

TEST_P(UpdaterIoErrors, AFailedCallEndsInSuccessOrAStopThatLeavesTheClientWhole) {
    const auto started = std::chrono::steady_clock::now();
    const FolderSnapshot oldState = snapshotFolder(m_fixture.freshCopy().path());
    const FolderSnapshot newState = cleanEndState();
    ASSERT_FALSE(HasFailure());

    // Which calls one whole run makes. strace fails the N-th call of a name
    // among all of them, so the opens that create a file and the writes to
    // files are picked by their place among all opens and writes.
    std::vector<std::string> listed = kEveryCall;
    listed.push_back("openat");
    listed.insert(listed.end(), kWrites.begin(), kWrites.end());
    const Listing calls = listCalls(joined(listed, ","), false);
    const Listing reads = listCalls(joined(kReads, ","), true);
    ASSERT_FALSE(HasFailure());
    std::cout << "calls of one run: " << calls.calls.summary()
              << "\nreads of the old databases: " << reads.calls.summary() << "\n";

    std::vector<FaultPoint> points;
    const auto add = [&](const std::vector<SweepPoint>& picked, const Listing& listing,
                         bool oldDatabasesOnly) {
        for (const auto& call : picked) {
            const std::string target =
                callTarget(listing.calls.call(call.syscall, call.n), listing.folder);
            int rank = 0;
            for (int n = 1; n <= call.n; ++n) {
                rank += callTarget(listing.calls.call(call.syscall, n), listing.folder) == target;
            }
            points.push_back({call, errorFor(call.syscall), oldDatabasesOnly, target, rank});
        }
    };
    add(everyCall(allCalls(calls.calls, kEveryCall)), calls, false);
    add(everyCall({{"openat", calls.calls.ordinalsWhere("openat", createsFile)}}), calls, false);
    add(evenSample(allCalls(reads.calls, kReads), kReadSample), reads, true);
    const std::size_t wanted =
        std::max(kMinimumWrites, kMinimumPoints - std::min(kMinimumPoints, points.size()));
    add(evenSample({{"write", calls.calls.ordinalsWhere("write", writesFile)},
                    {"pwrite64", calls.calls.ordinalsWhere("pwrite64", writesFile)}},
                   wanted),
        calls, false);
    std::map<std::string, int> perCall;
    for (const auto& point : points) {
        ++perCall[point.call.syscall + (point.oldDatabasesOnly ? " on the old databases" : "")];
    }

    const TempDir output("kelvo-sweep-strace");
    std::size_t tried = 0;
    int reached = 0;
    std::map<std::string, int> successes;  // by the call that failed
    std::map<std::string, int> stops;
    int retried = 0;
    std::vector<std::string> elsewhere;
    std::vector<std::string> unclear;
    std::vector<std::string> wrongSuccesses;
    std::vector<std::string> broken;
    std::vector<std::string> leftBehind;
    std::vector<std::string> failedReruns;
    std::vector<std::string> ranOut;
    for (const auto& point : points) {
        if (std::chrono::steady_clock::now() - started > kSweepBudget) {
            ranOut.push_back("the sweep ran out of time after " + std::to_string(tried) + " of " +
                             std::to_string(points.size()) + " points");
            break;
        }
        ++tried;
        // The N-th call of a name is not always the same one: the event loop
        // wakes itself up a varying number of times. A failure that hit
        // another call than listed is tried once more where this run made
        // the listed one, and left out when it misses again.
        std::optional<TempDir> app;
        UpdaterProcess::Outcome faulty;
        std::string failed;
        std::string target;
        for (int n = point.call.n, attempt = 1; n > 0; ++attempt) {
            app.emplace(m_fixture.freshCopy());
            auto trace = UpdaterProcess::Trace::failing(
                point.call.syscall, n, point.error, output.file("strace"),
                tracedPaths(app->path(), point.oldDatabasesOnly));
            trace.fdPaths = true;
            faulty = run(app->path(), trace, UpdaterProcess::AfterDialog::CloseWhenStopped);
            const std::string traced = readFile(output.file("strace"));
            const std::string folder = fs::canonical(app->path()).string();
            failed = injectedCall(traced);
            target = callTarget(failed, folder);
            if (failed.empty() || target == point.listed) break;
            if (attempt == 1) ++retried;
            n = attempt == 1 ? ordinalOn(CallListing(traced), point.call.syscall, folder,
                                         point.listed, point.rank)
                             : 0;
        }
        if (failed.empty()) continue;  // the call never came
        ++reached;
        if (target != point.listed) {
            elsewhere.push_back(point.name() + " listed " + point.listed + ", failed " + target);
            continue;
        }

        const std::string log = fileExists(app->file("kelvo-update.log"))
                                    ? readFile(app->file("kelvo-update.log"))
                                    : "";
        const RunEnd end = runEnd(log, faulty);
        const std::string at = point.name() + " " + target + " -> " + end.describe() +
                               (faulty.problem.empty() ? "" : " (" + faulty.describe() + ")") +
                               ": ";
        bool rerun = true;
        switch (end.kind) {
            case RunEnd::Kind::Succeeded: {
                ++successes[target];
                const auto differences = snapshotDifferences(newState, snapshotFolder(app->path()));
                if (!differences.empty()) wrongSuccesses.push_back(at + summarized(differences));
                // A success that left a clean run's folder is one: running
                // again tells nothing new.
                rerun = !differences.empty();
                break;
            }
            case RunEnd::Kind::Stopped: {
                ++stops[end.dialog];
                if (!end.inCommitPhase) {
                    const auto left = leftovers(app->path(), oldState);
                    if (!left.empty()) leftBehind.push_back(at + summarized(left));
                }
                const auto violations =
                    inspectStoppedFolder(app->path(), oldState, newState).violations;
                if (!violations.empty()) broken.push_back(at + summarized(violations));
                break;
            }
            case RunEnd::Kind::Unclear:
                unclear.push_back(at + faulty.describe());
                break;
        }
        if (!rerun) continue;

        const auto again =
            run(app->path(), std::nullopt, UpdaterProcess::AfterDialog::CloseWhenStopped);
        std::vector<std::string> failures;
        if (!again.exitedZero() || !again.dialogShown || again.closePressed) {
            failures.push_back("the next run: " + again.describe());
        }
        const auto differences = snapshotDifferences(newState, snapshotFolder(app->path()));
        failures.insert(failures.end(), differences.begin(), differences.end());
        if (!failures.empty()) {
            failedReruns.push_back(at + "after the next run, " + summarized(failures));
        }
    }

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "points per call:";
    for (const auto& [call, count] : perCall) std::cout << " " << call << "=" << count;
    // Reached, and the call that failed was the listed one.
    const std::size_t hit = static_cast<std::size_t>(reached) - elsewhere.size();
    std::cout << "\npoints tried: " << tried << " of " << points.size() << ", reached: " << reached
              << ", not reached: " << tried - static_cast<std::size_t>(reached)
              << ", failing the listed call: " << hit << "\nsuccesses, by the call that failed:";
    int succeeded = 0;
    for (const auto& [call, count] : successes) {
        std::cout << "\n  " << call << ": " << count;
        succeeded += count;
    }
    std::cout << "\n  in all: " << succeeded << "\nstops, by dialog:";
    for (const auto& [dialog, count] : stops) std::cout << "\n  \"" << dialog << "\": " << count;
    // The points that missed their call are shown here; the violations
    // below, with the failures.
    std::cout << "\npoints tried again because another call than listed failed: " << retried
              << "\npoints left out because that happened again: " << elsewhere.size()
              << (elsewhere.empty() ? "" : "\n  ") << joined(elsewhere, "\n  ")
              << "\nruns that neither succeeded nor stopped with a dialog: " << unclear.size()
              << "\nsuccesses with a wrong end state: " << wrongSuccesses.size()
              << "\nstops with broken files: " << broken.size()
              << "\nstops before the commit phase with leftovers: " << leftBehind.size()
              << "\nfailed next runs: " << failedReruns.size();
    std::cout << "\nsweep time: " << seconds.count() << " s\n";

    EXPECT_TRUE(ranOut.empty()) << joined(ranOut, "\n");
    EXPECT_GE(hit * 100, points.size() * kMinimumHitPercent)
        << "only " << hit << " of " << points.size()
        << " planned points failed the call they were listed with; at least " << kMinimumHitPercent
        << "% must";
    EXPECT_TRUE(unclear.empty()) << "runs that neither succeeded nor stopped with a dialog:\n"
                                 << joined(unclear, "\n");
    EXPECT_TRUE(wrongSuccesses.empty()) << "successes with a wrong end state:\n"
                                        << joined(wrongSuccesses, "\n");
    EXPECT_TRUE(broken.empty()) << "stops with broken files:\n" << joined(broken, "\n");
    EXPECT_TRUE(leftBehind.empty()) << "stops before the commit phase with leftovers:\n"
                                    << joined(leftBehind, "\n");
    EXPECT_TRUE(failedReruns.empty()) << "failed next runs:\n" << joined(failedReruns, "\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, UpdaterIoErrors,
                         ::testing::Values(ReleaseMode::Unsigned, ReleaseMode::Signed), modeName);

}  // namespace
}  // namespace kelvo::test
