#pragma once
// What the sweeps over the real updater share: one run's calls as strace
// lists them, the points picked from them, and the test fixture that runs
// the updater in fresh copies of the client folder and inspects what a
// stopped run left.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/killsweep/clientfixture.h"
#include "tests/killsweep/updaterprocess.h"
#include "tests/support/foldersnapshot.h"
#include "tests/support/tempdir.h"
#include "tests/support/testhttpsserver.h"
#include "tests/support/xvfbdisplay.h"
#include "tests/update/runfixture.h"

namespace kelvo::test {

std::string joined(const std::vector<std::string>& parts, const std::string& separator);

// The calls of one process in strace's output (no pid column), in order,
// each as its listed line.
class CallListing {
  public:
    explicit CallListing(const std::string& straceOutput);

    int count(const std::string& name) const;
    // The n-th call (from 1) of `name`; empty when there is none.
    std::string call(const std::string& name, int n) const;
    // The ordinals among the calls of `name` of those whose line passes `test`.
    std::vector<int> ordinalsWhere(const std::string& name,
                                   const std::function<bool(const std::string&)>& test) const;
    // "name=count ..." for the report.
    std::string summary() const;

  private:
    std::map<std::string, std::vector<std::string>> m_calls;
};

// The n-th call of one system call.
struct SweepPoint {
    std::string syscall;
    int n;
    std::string name() const { return "(" + syscall + ", " + std::to_string(n) + ")"; }
};

// Calls that may be picked: by name, their ordinals among that name's calls.
using Candidates = std::vector<std::pair<std::string, std::vector<int>>>;

// Every call of each of `names`.
Candidates allCalls(const CallListing& listing, const std::vector<std::string>& names);
std::vector<SweepPoint> everyCall(const Candidates& candidates);

// About `wanted` of the candidates together (at least one of each name that
// has any), each name's share in proportion to its candidates and spread
// evenly from its first to its last.
std::vector<SweepPoint> evenSample(const Candidates& candidates, std::size_t wanted);

// Which build of the updater a sweep runs: one without release keys against
// the plain release, or one that pins the test release keys against the
// signed release (manifest, signature, and the record of the release that
// the commit phase writes).
enum class ReleaseMode { Unsigned, Signed };
std::string modeName(const ::testing::TestParamInfo<ReleaseMode>& mode);

class SweepFixture : public ::testing::TestWithParam<ReleaseMode> {
  protected:
    SweepFixture();

    UpdaterProcess::Outcome run(
        const std::string& folder, const std::optional<UpdaterProcess::Trace>& trace = {},
        UpdaterProcess::AfterDialog afterDialog = UpdaterProcess::AfterDialog::Wait);

    // The folder as one run from start to end leaves it.
    FolderSnapshot cleanEndState();

    // A folder right after a run that was stopped: what is wrong with it
    // (files that are neither old nor new, databases that are neither,
    // chat logs that are gone), and which of the client's parts it holds in
    // the new form and which in the old.
    struct StoppedFolder {
        std::vector<std::string> violations;
        std::vector<std::string> updated;
        std::vector<std::string> untouched;
    };
    StoppedFolder inspectStoppedFolder(const std::string& folder, const FolderSnapshot& oldState,
                                       const FolderSnapshot& newState);

    TestHttpsServer m_server{TestHttpsServer::Certificate::Trusted, KELVO_SWEEP_PORT};
    TempDir m_runtime{"kelvo-sweep-runtime"};
    RecordingPrograms m_programs;
    XvfbDisplay m_display;
    ClientFixture m_fixture{GetParam() == ReleaseMode::Signed ? KELVO_SIGNEDSWEEP_UPDATER
                                                              : KELVO_SWEEP_UPDATER};
    std::vector<std::string> m_env;
};

}  // namespace kelvo::test
