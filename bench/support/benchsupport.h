#pragma once
// What the database benchmarks share:
//  - SQLite's own handles, for the floor the database layer is measured
//    against: the same rows copied by SQLite itself with INSERT INTO ...
//    SELECT over an attached file, and the reference that copies them row by
//    row through SQLite's row API;
//  - the measurement of one run in a child process of its own (wall time,
//    CPU time, peak resident set as wait4 reports it), so that the peak
//    memory is the run's alone;
//  - for the migration benchmarks, which run this program again for each
//    measured run: the child side that times itself, the parent side that
//    reads that time back, and their common command line.
//
// A statement SQLite refuses, a file it cannot open, a pipe or fork that
// cannot be made and a measured program that fails throw std::runtime_error.
// The handles' deleters never throw.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "migration/dao/database.h"
#include "migration/dao/schemafile.h"
#include "migration/migrationresult.h"

namespace kelvo::bench {

// ---- the database layer ----

using dao::openClientDatabase;

// The start of a statement that runs over the numbers 1..count as n(i):
// "WITH RECURSIVE n(i) AS (...) " followed by a statement reading FROM n.
std::string series(int count);

double secondsSince(std::chrono::steady_clock::time_point start);

// ---- SQLite's own handles ----

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Runs one or more statements; throws with SQLite's message.
void exec(sqlite3* db, const std::string& sql);

// Prepares one statement; throws with SQLite's message.
StatementPtr prepare(sqlite3* db, const std::string& sql);

// `file` opened read-write by SQLite itself and keyed with the client's
// password, with `attached` attached as "old" under the same key. A page
// cache of cacheKiB KiB when it is positive, SQLite's default otherwise.
SqlitePtr openAttached(const std::filesystem::path& file, const std::filesystem::path& attached,
                       int cacheKiB = 0);

// The floor's page cache in the migration benchmarks, for the new file it
// writes: four times the 8 MiB the database layer gives each connection, so
// that the floor is never the one held back by spilling (an 8 MiB floor
// measured no slower).
inline constexpr int kFloorCacheKiB = 32768;

// ---- one table carried from "old" into the main file ----

// The new table's columns and, for each, the SQL expression over the old
// table that gives its value; both as SQL, names quoted.
struct CarriedTable {
    const char* table;
    std::vector<std::string> target;
    std::vector<std::string> source;
};

// Each name in double quotes, as SQL writes identifiers.
std::vector<std::string> quoted(const std::vector<std::string>& names);

// The items separated by ", ".
std::string joined(const std::vector<std::string>& items);

// "INSERT INTO main.T (target) SELECT source FROM old.T ORDER BY rowid;"
std::string floorInsert(const CarriedTable& table);

// The table's rows through SQLite's row API without the database layer: one
// prepared SELECT walked, one prepared INSERT stepped per row, the values
// passed through untouched. `afterRow`, when set, is called after each row
// is inserted with the SELECT standing on that row.
void copyRowByRow(sqlite3* db, const CarriedTable& table,
                  const std::function<void(sqlite3_stmt* row)>& afterRow = {});

// ---- runs in a child process ----

struct ChildRun {
    int status = 0;         // as wait4 reports it
    double seconds = 0;     // from just before the fork until the child was reaped
    double cpuSeconds = 0;  // the child's user and system time
    long peakKiB = 0;       // the child's peak resident set
    std::string output;     // what the child wrote to its standard output

    // The child exited with status 0.
    bool succeeded() const;
};

// Forks and runs `body` in the child, which exits with status 0 when it
// returns; an exception escaping it is written to standard error and the
// child exits with status 1. A child that starts no other program carries
// this process's pages, and its peak resident set counts them.
ChildRun runInChild(const std::function<void()>& body);

// Forks and runs the program argv[0] (looked up in PATH when it has no
// slash) with the arguments; status 127 when it cannot be started.
ChildRun runProgram(const std::vector<std::string>& argv);

// ---- the measured runs of a migration benchmark ----

// What one run of a kind took: the time the child measured for its own work
// (without its start-up), and its peak resident set.
struct Measure {
    double seconds = 0;
    long peakKiB = 0;
};

// Keeps the best time and the largest peak memory of the runs.
void keepBest(Measure& best, const Measure& run);

// The kinds of measured run, as this program's own command line:
// "KIND APPFOLDER".
inline constexpr const char* kChildMigrate = "--child-migrate";
inline constexpr const char* kChildFloor = "--child-floor";
inline constexpr const char* kChildRows = "--child-rows";

// A migration as the update run does it: the migration fills the new file,
// then the commit phase moves the chat log folders and swaps the files.
// False when either refused.
bool migrateAndCommit(const std::filesystem::path& app,
                      kelvo::MigrationResult (*migration)(const std::filesystem::path&) noexcept);

// What each kind does on an application folder.
struct MigrationRuns {
    std::function<bool(const std::filesystem::path&)> migrate;  // false: it failed
    std::function<void(const std::filesystem::path&)> floor;
    std::function<void(const std::filesystem::path&)> rowByRow;
};

// The child side: when `args` (the command line without the program) are
// one kind and a folder, runs it, prints the seconds it took on standard
// output and gives the exit status; nothing otherwise.
std::optional<int> runChildKind(const std::vector<std::string>& args, const MigrationRuns& runs);

// The parent side: runs `self` (this program) as `kind` on `app` in a child
// process and measures it. Throws when the child fails, with what it wrote.
Measure measureChild(const std::string& self, const std::string& kind,
                     const std::filesystem::path& app);

// The migration benchmarks' options:
//   [--dir FOLDER] [--scale X] [--repeat N] [--keep]
struct MigrationBenchOptions {
    std::filesystem::path dir;
    double scale = 1.0;
    int repeat = 3;
    bool keep = false;
};
MigrationBenchOptions parseMigrationBenchOptions(const std::vector<std::string>& args,
                                                 const std::filesystem::path& defaultDir);

}  // namespace kelvo::bench
