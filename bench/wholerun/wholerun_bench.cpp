// The whole run's extra time for a big Contacts.MDB: the real kelvo-update
// (a copy built for this benchmark's own update server) from its process
// start until its final dialog is mapped, once with a user's Contacts.MDB in
// the old layout holding many contacts and chats and once with a small one,
// the rest of the application folder as the end-to-end test sets it up. The
// difference is what the size of the file costs the run. It is measured
// against the floor: the sqlcipher shell copying the same rows of copies of
// the same two files with INSERT ... SELECT over ATTACH in one transaction,
// timed as a process.
//
//   wholerun_bench [--rounds N] [--contacts N] [--chats N] [--dir FOLDER] [--keep]
//                  [--profile COMMAND] [--reference UPDATER CAFILE] [--small-only]
//
// --reference times another build's copy (its kelvo-update-wholerun, built
// for the same port, and the CA file that copy was built to trust) with the
// small file in each round too, beside this build's: the fixed cost of a run
// of two builds, side by side. --small-only leaves the big file out.
//
// Each round runs the big file, the small one and the floor in turn; each
// figure is the best of the rounds (default 2), since the machine is shared.
// The benchmark moves into a network namespace of its own (as the tests of
// the real binary do), serves the new release there on the port the copy
// was built for, and runs the copy under an Xvfb of its own with stand-ins
// for pkill and xdg-open first on PATH, so that it ends no other program of
// the machine's. --keep leaves FOLDER with the two old files, the last log
// of each run and the floor's script, for profiling the copy by hand.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "bench/support/contactsdata.h"
#include "bench/wholerun/dialogwatch.h"
#include "bench/wholerun/runphases.h"
#include "migration/dao/schemafile.h"
#include "tests/support/child.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/tempdir.h"
#include "tests/support/testhttpsserver.h"
#include "tests/support/xvfbdisplay.h"
#include "tests/update/runfixture.h"

namespace {

namespace fs = std::filesystem;
namespace bench = kelvo::bench;
namespace test = kelvo::test;
using namespace std::chrono_literals;

// A big run takes seconds; one that takes this long is stuck.
constexpr auto kRunLimit = 600s;

struct Options {
    int rounds = 2;
    bench::ContactsSize big{100000, 500000, 1000, 1000, 100};
    bench::ContactsSize small{10, 10, 10, 10, 10};
    fs::path dir = fs::temp_directory_path() / "kelvo-wholerun-bench";
    bool keep = false;
    bool smallOnly = false;
    fs::path referenceUpdater;  // empty: no reference
    fs::path referenceCa;
    // A command that the updater runs under once more with the big file
    // after the measured rounds ("strace -f -tt -o F", "perf record -g -o
    // F --"), split at blanks; empty: none.
    std::vector<std::string> profile;
};

Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--keep") {
            options.keep = true;
        } else if (args[i] == "--rounds" && hasValue) {
            options.rounds = std::stoi(args[++i]);
        } else if (args[i] == "--contacts" && hasValue) {
            options.big.contacts = std::stoi(args[++i]);
        } else if (args[i] == "--chats" && hasValue) {
            options.big.chats = std::stoi(args[++i]);
        } else if (args[i] == "--small-only") {
            options.smallOnly = true;
        } else if (args[i] == "--reference" && i + 2 < args.size()) {
            options.referenceUpdater = args[++i];
            options.referenceCa = args[++i];
        } else if (args[i] == "--dir" && hasValue) {
            options.dir = args[++i];
        } else if (args[i] == "--profile" && hasValue) {
            const std::string command = args[++i];
            std::size_t start = 0;
            while (start < command.size()) {
                const std::size_t end = std::min(command.find(' ', start), command.size());
                if (end > start) options.profile.push_back(command.substr(start, end - start));
                start = end + 1;
            }
        } else {
            throw std::runtime_error(
                "usage: wholerun_bench [--rounds N] [--contacts N] "
                "[--chats N] [--dir FOLDER] [--keep] [--profile COMMAND] "
                "[--reference UPDATER CAFILE] [--small-only]");
        }
    }
    if (options.rounds < 1) throw std::runtime_error("--rounds must be at least 1");
    return options;
}

std::string describe(const bench::ContactsSize& size) {
    return std::to_string(size.contacts) + " contacts, " + std::to_string(size.chats) + " chats, " +
           std::to_string(size.groups) + " groups, " + std::to_string(size.categories) +
           " categories, " + std::to_string(size.presences) + " presences";
}

// What the benchmark runs the updater with: its display, the update server
// with the new release, and the stand-ins for the programs it starts.
struct Stage {
    const test::XvfbDisplay& display;
    bench::DialogWatch& watch;
    const test::RecordingPrograms& programs;
    std::string stderrFile;  // what the updater writes to stderr, kept for a failed run
};

// The lines of the log that tell what the Contacts migration did.
std::string contactsLines(const std::string& log) {
    std::string lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find("migration of Contacts.MDB: Contacts:") != std::string::npos ||
            line.find("migration of Contacts.MDB: Chats:") != std::string::npos) {
            lines += "    " + line + "\n";
        }
        start = end + 1;
    }
    return lines;
}

struct WholeRun {
    double seconds = 0;
    double transferSeconds = 0;  // the downloads' own, from the log
    std::string log;
    std::vector<std::pair<std::string, double>> phases;  // see RunPhases
};

// One run of `updater` in a fresh client folder whose Contacts.MDB is a
// copy of `contacts`: seconds from its start until its dialog was mapped.
// The dialog is then accepted and the program must end; a run that did not
// succeed throws, with its log.
WholeRun runUpdater(const Stage& stage, const fs::path& updater, const fs::path& contacts,
                    const std::vector<std::string>& under = {}) {
    test::ClientFolder client;
    const auto& app = client.app;
    fs::copy_file(contacts, app.file("Contacts.MDB"), fs::copy_options::overwrite_existing);
    fs::copy_file(updater, app.file("kelvo-update"));
    // What the preparation left unwritten would otherwise be flushed during
    // the measured run.
    ::sync();

    const char* path = std::getenv("PATH");
    stage.watch.arm();
    const auto start = std::chrono::steady_clock::now();
    const auto startTime = std::chrono::system_clock::now();
    std::vector<std::string> command = under;
    command.push_back(app.file("kelvo-update"));
    test::Child process(
        command, {{"DISPLAY=" + stage.display.name(), "QT_QPA_PLATFORM=xcb",
                   "PATH=" + stage.programs.folder() + ":" + (path ? path : "/usr/bin:/bin")},
                  app.path(),
                  stage.stderrFile});
    if (process.pid() <= 0) throw std::runtime_error("the updater could not be started");
    const auto dialog = stage.watch.waitForDialog(process, kRunLimit);
    WholeRun run;
    run.seconds = bench::secondsSince(start);
    const auto dialogTime = std::chrono::system_clock::now();
    if (dialog) stage.display.clickAccept(*dialog);
    const auto status = process.wait(30s);
    run.log = test::fileExists(app.file("kelvo-update.log"))
                  ? test::readFile(app.file("kelvo-update.log"))
                  : std::string("(no log)");
    if (!dialog || !status || run.log.find(" info the run succeeded") == std::string::npos) {
        throw std::runtime_error(std::string(!dialog   ? "no dialog was shown"
                                             : !status ? "the updater did not end"
                                                       : "the run did not succeed") +
                                 "; its log:\n" + run.log + "its stderr:\n" +
                                 test::readFile(stage.stderrFile));
    }
    const bench::RunPhases phases(run.log, startTime, dialogTime);
    run.phases = phases.phases();
    run.transferSeconds = phases.transferSeconds();
    return run;
}

// The floor's statements, as the sqlcipher shell reads them: both files
// keyed, the page cache of the migration benchmarks' floor, one transaction.
std::string floorScript(const fs::path& oldFile) {
    const std::string key = "'" + dao::kClientPassword + "'";
    std::string sql = "PRAGMA key = " + key + ";\n";
    sql += "PRAGMA cache_size = -" + std::to_string(bench::kFloorCacheKiB) + ";\n";
    sql += "ATTACH DATABASE '" + oldFile.string() + "' AS old KEY " + key + ";\n";
    sql += "BEGIN;\n";
    for (const auto& table : bench::contactsCarriedTables())
        sql += bench::floorInsert(table) + "\n";
    return sql + "COMMIT;\n";
}

// The sqlcipher shell copying the rows of a copy of `contacts` into a copy of
// the downloaded ContactsNew.MDB.
double runFloor(const fs::path& dir, const fs::path& contacts, const std::string& newBytes) {
    const fs::path floor = dir / "floor";
    fs::remove_all(floor);
    fs::create_directories(floor);
    fs::copy_file(contacts, floor / "Contacts.MDB");
    test::writeFile(floor / "ContactsNew.MDB", newBytes);
    test::writeFile(dir / "floor.sql", floorScript(floor / "Contacts.MDB"));
    ::sync();
    const auto run =
        bench::runProgram({"sqlcipher", "-batch", "-bail", (floor / "ContactsNew.MDB").string(),
                           ".read " + (dir / "floor.sql").string()});
    if (!run.succeeded()) {
        throw std::runtime_error("the sqlcipher shell failed (" + test::describeStatus(run.status) +
                                 "): " + run.output);
    }
    fs::remove_all(floor);
    return run.seconds;
}

void keepBest(std::optional<double>& best, double seconds) {
    if (!best || seconds < *best) best = seconds;
}

using Phases = std::vector<std::pair<std::string, double>>;

// Keeps each phase's best time over the runs of one kind, in the order of
// the run.
void keepBestPhases(Phases& best, const Phases& run) {
    for (const auto& [name, seconds] : run) {
        auto it = std::find_if(best.begin(), best.end(),
                               [&](const auto& phase) { return phase.first == name; });
        if (it == best.end()) {
            best.emplace_back(name, seconds);
        } else {
            it->second = std::min(it->second, seconds);
        }
    }
}

// The phases of the runs of each kind side by side (each the best of the
// rounds), with the difference of the last column from the first.
void printPhases(const std::vector<std::pair<std::string, const Phases*>>& kinds) {
    std::printf(
        "\nWhere the time goes, from the runs' logs (each phase the best of the rounds):\n"
        "  %-64s",
        "phase");
    for (const auto& [name, phases] : kinds) std::printf(" %9s", name.c_str());
    std::printf(" %9s\n", "diff");
    for (const auto& [name, seconds] : *kinds.front().second) {
        std::printf("  %-64s %9.3f", name.c_str(), seconds);
        std::optional<double> last = seconds;
        for (std::size_t k = 1; k < kinds.size(); ++k) {
            const Phases& other = *kinds[k].second;
            const auto it = std::find_if(other.begin(), other.end(),
                                         [&](const auto& phase) { return phase.first == name; });
            last.reset();
            if (it == other.end()) {
                std::printf(" %9s", "-");
            } else {
                std::printf(" %9.3f", it->second);
                last = it->second;
            }
        }
        if (last) {
            std::printf(" %9.3f\n", *last - seconds);
        } else {
            std::printf("\n");
        }
    }
}

// The best of the rounds of one kind of run.
struct Best {
    std::optional<double> seconds;
    std::optional<double> withoutNetwork;  // less the downloads' transfer seconds
    Phases phases;
    WholeRun last;

    void keep(WholeRun run) {
        keepBest(seconds, run.seconds);
        keepBest(withoutNetwork, run.seconds - run.transferSeconds);
        keepBestPhases(phases, run.phases);
        last = std::move(run);
    }
};

int run(const Options& options) {
    // Before any thread: the server's, Xvfb's and the updater's network.
    const std::string refused = test::enterPrivateNetwork();
    if (!refused.empty()) {
        std::fprintf(stderr, "no network of its own (%s): needs 127.0.0.1:%d free\n",
                     refused.c_str(), KELVO_WHOLERUN_PORT);
    }

    const fs::path& dir = options.dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path schemaDir = KELVO_SCHEMA_DIR;
    const fs::path bigFile = dir / "Contacts-big.MDB";
    const fs::path smallFile = dir / "Contacts-small.MDB";
    if (!options.smallOnly) {
        std::printf("making Contacts.MDB with %s ...\n", describe(options.big).c_str());
        std::fflush(stdout);
        bench::makeOldContacts(bigFile, options.big, schemaDir);
    }
    bench::makeOldContacts(smallFile, options.small, schemaDir);

    test::TestHttpsServer server(test::TestHttpsServer::Certificate::Trusted, KELVO_WHOLERUN_PORT);
    fs::copy_file(server.caFile(), KELVO_WHOLERUN_CA, fs::copy_options::overwrite_existing);
    const bool reference = !options.referenceUpdater.empty();
    if (reference) {
        fs::copy_file(server.caFile(), options.referenceCa, fs::copy_options::overwrite_existing);
    }
    test::serveNewRelease(server);
    // The same bytes as the server's ContactsNew.MDB, for the floor.
    const std::string contactsNew = test::databaseBytes("contacts_new");

    const test::XvfbDisplay display;
    bench::DialogWatch watch(display.name());
    const test::RecordingPrograms programs;
    const Stage stage{display, watch, programs, (dir / "updater-stderr.txt").string()};

    Best big, small, referenceSmall;
    std::optional<double> floor, floorSmall;
    for (int round = 0; round < options.rounds; ++round) {
        std::printf("round %d:", round + 1);
        if (!options.smallOnly) {
            big.keep(runUpdater(stage, KELVO_UPDATER, bigFile));
            keepBest(floor, runFloor(dir, bigFile, contactsNew));
            keepBest(floorSmall, runFloor(dir, smallFile, contactsNew));
            std::printf(" big %.3f s,", big.last.seconds);
        }
        small.keep(runUpdater(stage, KELVO_UPDATER, smallFile));
        std::printf(" small %.3f s", small.last.seconds);
        if (reference) {
            referenceSmall.keep(runUpdater(stage, options.referenceUpdater, smallFile));
            std::printf(", reference small %.3f s", referenceSmall.last.seconds);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    test::writeFile(dir / "small.log", small.last.log);
    if (!options.smallOnly) test::writeFile(dir / "big.log", big.last.log);
    if (!options.profile.empty()) {
        const WholeRun profiled = runUpdater(
            stage, KELVO_UPDATER, options.smallOnly ? smallFile : bigFile, options.profile);
        test::writeFile(dir / "profile.log", profiled.log);
        std::printf("profiled run: %.3f s\n", profiled.seconds);
    }

    std::printf(
        "\nWhole run of kelvo-update, process start to its final dialog mapped, best of %d "
        "rounds\n"
        "  small Contacts.MDB: %s\n"
        "  small  %8.3f s   (%.3f s without the downloads' transfers)\n",
        options.rounds, describe(options.small).c_str(), *small.seconds, *small.withoutNetwork);
    if (reference) {
        std::printf(
            "  reference small  %8.3f s   (%.3f s without the downloads' transfers): %s\n"
            "  ratio  %8.2f     small / reference small, without the transfers\n",
            *referenceSmall.seconds, *referenceSmall.withoutNetwork,
            options.referenceUpdater.c_str(),
            *small.withoutNetwork / *referenceSmall.withoutNetwork);
    }
    if (!options.smallOnly) {
        const double extra = *big.seconds - *small.seconds;
        std::printf(
            "  big Contacts.MDB:   %s (%.1f MiB)\n%s"
            "  big    %8.3f s\n"
            "  extra  %8.3f s   big - small\n"
            "  floor  %8.3f s   sqlcipher shell, INSERT ... SELECT over ATTACH, one "
            "transaction,\n"
            "                    on the big file (%.3f s on the small one)\n"
            "  ratio  %8.2f     extra / floor\n",
            describe(options.big).c_str(),
            static_cast<double>(fs::file_size(bigFile)) / (1024.0 * 1024.0),
            contactsLines(big.last.log).c_str(), *big.seconds, extra, *floor, *floorSmall,
            extra / *floor);
    }
    std::vector<std::pair<std::string, const Phases*>> kinds;
    if (reference) kinds.emplace_back("reference", &referenceSmall.phases);
    kinds.emplace_back("small", &small.phases);
    if (!options.smallOnly) kinds.emplace_back("big", &big.phases);
    printPhases(kinds);
    if (!options.keep) fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parseOptions(std::vector<std::string>(argv + 1, argv + argc)));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "wholerun_bench: %s\n", error.what());
        return 1;
    }
}
