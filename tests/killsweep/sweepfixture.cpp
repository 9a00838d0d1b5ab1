/*
 * Supplies what the kill sweeps share. CallListing groups one process's strace lines by call name.
 * allCalls turns its counts into candidate ordinals, which everyCall or evenSample turn into
 * SweepPoint values. SweepFixture, parameterized by ReleaseMode, sets up the server's CA file, the
 * served release, a runtime folder and the updater's environment. run drives one UpdaterProcess to
 * its end, cleanEndState snapshots what an uninterrupted run leaves, and inspectStoppedFolder
 * sorts a stopped run's folder against old and new states.
 */
#include "tests/killsweep/sweepfixture.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <sstream>

#include "tests/support/privatenetwork.h"

namespace kelvo::test {

namespace fs = std::filesystem;

namespace {

// The updater copy was built for 127.0.0.1:KELVO_SWEEP_PORT; in a network of
// its own, the test program is the only one there.
[[maybe_unused]] ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment(KELVO_SWEEP_PORT));

}  // namespace

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    // The separator goes only after text already gathered, so leading empty parts add nothing:
    // {"", "a"} joined by ", " gives "a".
    for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

CallListing::CallListing(const std::string& straceOutput) {
    std::istringstream lines(straceOutput);
    std::string line;
    while (std::getline(lines, line)) {
        // Signals ("--- SIGCHLD") and the exit ("+++ exited") are no calls.
        const auto paren = line.find('(');
        if (paren == 0 || paren == std::string::npos) continue;
        const std::string name = line.substr(0, paren);
        // The name must hold only lower-case letters, digits and underscores. A line with a pid
        // column ("123 read") or a "<... read resumed>" line is therefore left out.
        if (std::all_of(name.begin(), name.end(), [](char c) {
                return std::islower(static_cast<unsigned char>(c)) ||
                       std::isdigit(static_cast<unsigned char>(c)) || c == '_';
            })) {
            m_calls[name].push_back(line);
        }
    }
}

int CallListing::count(const std::string& name) const {
    const auto found = m_calls.find(name);
    return found == m_calls.end() ? 0 : static_cast<int>(found->second.size());
}

std::string CallListing::call(const std::string& name, int n) const {
    // Ordinals run from 1. Zero, a negative number or anything past the count gives an empty
    // string instead of throwing.
    if (n < 1 || n > count(name)) return {};
    return m_calls.at(name)[static_cast<std::size_t>(n - 1)];
}

std::vector<int> CallListing::ordinalsWhere(
    const std::string& name, const std::function<bool(const std::string&)>& test) const {
    std::vector<int> ordinals;
    for (int n = 1; n <= count(name); ++n) {
        if (test(call(name, n))) ordinals.push_back(n);
    }
    return ordinals;
}

std::string CallListing::summary() const {
    std::string text;
    // The map orders names alphabetically, so the text reads like "openat=3 write=12".
    for (const auto& [name, calls] : m_calls) {
        text += (text.empty() ? "" : " ") + name + "=" + std::to_string(calls.size());
    }
    return text;
}

Candidates allCalls(const CallListing& listing, const std::vector<std::string>& names) {
    Candidates candidates;
    for (const auto& name : names) {
        // The ordinals run from 1 to the count, and a name with no calls still gets an entry with
        // an empty list.
        std::vector<int> ordinals(static_cast<std::size_t>(listing.count(name)));
        std::iota(ordinals.begin(), ordinals.end(), 1);
        candidates.emplace_back(name, std::move(ordinals));
    }
    return candidates;
}

std::vector<SweepPoint> everyCall(const Candidates& candidates) {
    std::vector<SweepPoint> points;
    for (const auto& [name, ordinals] : candidates) {
        for (const int n : ordinals) points.push_back({name, n});
    }
    return points;
}

std::vector<SweepPoint> evenSample(const Candidates& candidates, std::size_t wanted) {
    std::vector<SweepPoint> points;
    std::size_t total = 0;
    // When total is 0 every list is empty, so each name is skipped before the division below is
    // reached.
    for (const auto& [name, ordinals] : candidates) total += ordinals.size();
    for (const auto& [name, ordinals] : candidates) {
        const int calls = static_cast<int>(ordinals.size());
        if (calls == 0) continue;
        // A share is wanted times the list's size over total, rounded up, then kept between 1 and
        // the size. With wanted 10 and lists of 30 and 10, the shares are 8 and 3, so the result
        // can slightly exceed wanted.
        const int share =
            std::clamp(static_cast<int>((wanted * ordinals.size() + total - 1) / total), 1, calls);
        for (int i = 0; i < share; ++i) {
            // Positions spread from the first to the last: 30 candidates with a share of 8 give 1,
            // 5, 9, 13, 17, 21, 25 and 30. A share of 1 takes the middle, position 2 of 4. The
            // position indexes ordinals, not the calls themselves.
            const int n = share == 1 ? (calls + 1) / 2 : 1 + i * (calls - 1) / (share - 1);
            points.push_back({name, ordinals[static_cast<std::size_t>(n - 1)]});
        }
    }
    return points;
}

std::string modeName(const ::testing::TestParamInfo<ReleaseMode>& mode) {
    return mode.param == ReleaseMode::Signed ? "Signed" : "Unsigned";
}

SweepFixture::SweepFixture() {
    const bool signedRelease = GetParam() == ReleaseMode::Signed;
    // Overwriting means each test's CA path holds the certificate of the server it just started,
    // whatever an earlier test left there.
    fs::copy_file(m_server.caFile(), signedRelease ? KELVO_SIGNEDSWEEP_CA : KELVO_SWEEP_CA,
                  fs::copy_options::overwrite_existing);
    ClientFixture::serveNewRelease(m_server, signedRelease);
    // Qt wants a private runtime folder and says so on stderr otherwise.
    fs::permissions(m_runtime.path(), fs::perms::owner_all);
    // The recording programs' folder comes first on PATH, and /usr/bin:/bin is used when the
    // test's own PATH is unset.
    const char* path = std::getenv("PATH");
    m_env = {"DISPLAY=" + m_display.name(), "QT_QPA_PLATFORM=xcb",
             "XDG_RUNTIME_DIR=" + m_runtime.path(),
             "PATH=" + m_programs.folder() + ":" + (path ? path : "/usr/bin:/bin")};
}

UpdaterProcess::Outcome SweepFixture::run(const std::string& folder,
                                          const std::optional<UpdaterProcess::Trace>& trace,
                                          UpdaterProcess::AfterDialog afterDialog) {
    // Constructing the process starts it, and finish blocks until the run ends or is ended for
    // hanging.
    UpdaterProcess updater(m_display, m_env, folder, trace, afterDialog);
    return updater.finish();
}

FolderSnapshot SweepFixture::cleanEndState() {
    const TempDir app = m_fixture.freshCopy();
    const auto outcome = run(app.path());
    // EXPECT, not ASSERT: a failed clean run is reported, but its snapshot is still returned.
    EXPECT_TRUE(outcome.exitedZero() && outcome.dialogShown)
        << "the uninterrupted run: " << outcome.describe();
    return snapshotFolder(app.path());
}

SweepFixture::StoppedFolder SweepFixture::inspectStoppedFolder(const std::string& folder,
                                                               const FolderSnapshot& oldState,
                                                               const FolderSnapshot& newState) {
    StoppedFolder found;
    const auto sort = [&](const std::string& item, bool isNew) {
        (isNew ? found.updated : found.untouched).push_back(item);
    };
    for (const auto& file : ClientFixture::replacedFiles()) {
        const std::string path = folder + "/" + file.name;
        const std::string bytes = fileExists(path) ? readFile(path) : std::string();
        if (!fileExists(path)) {
            found.violations.push_back(std::string(file.name) + " is missing");
        } else if (bytes == file.oldBytes || bytes == file.newBytes) {
            sort(file.name, bytes == file.newBytes);
        } else {
            found.violations.push_back(std::string(file.name) +
                                       " is neither the old nor the new file: \"" + excerpt(bytes) +
                                       "\"");
        }
    }
    for (const std::string name : {"Master.MDB", "Contacts.MDB"}) {
        // A snapshot's entry is the mode line and then the content, which
        // starts with the integrity check's result: a damaged file differs
        // from both even when its rows read the same.
        const auto content = [&](const FolderSnapshot& state) {
            const std::string& entry = state.at(name);
            // The content after the first newline skips the mode line, so only the integrity
            // result and rows are compared.
            return entry.substr(entry.find('\n') + 1);
        };
        const std::string path = folder + "/" + name;
        const std::string rows = fileExists(path) ? databaseContent(path) : std::string();
        if (!fileExists(path)) {
            found.violations.push_back(name + " is missing");
        } else if (rows == content(oldState) || rows == content(newState)) {
            sort(name, rows == content(newState));
        } else {
            found.violations.push_back(
                name + " holds neither the old rows nor the updated ones: against the old, " +
                firstDifference(content(oldState), rows) + "; against the updated, " +
                firstDifference(content(newState), rows));
        }
    }
    for (const auto& log : ClientFixture::chatLogs()) {
        const std::string account = log.account;
        const std::string item = "chat log " + account + "/" + log.path;
        const auto holds = [&](const std::string& place) {
            const std::string path = folder + "/" + place + "/" + log.path;
            return fileExists(path) && readFile(path) == log.bytes;
        };
        // The new place is checked first, so a log found in both places counts as updated.
        if (holds("chat/" + account)) {
            sort(item, true);
        } else if (holds("chat/logs/" + account)) {
            sort(item, false);
        } else {
            found.violations.push_back(item + " is in neither chat/logs/" + account + " nor chat/" +
                                       account + " with its content");
        }
    }
    return found;
}

}  // namespace kelvo::test
