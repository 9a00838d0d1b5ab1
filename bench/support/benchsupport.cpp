/*
 * Shared helpers for the migration benchmarks: SQL text builders that generate rows and copy
 * tables, thin sqlite3 wrappers that throw with the start of the failing statement, and
 * child-process measurement. forkAndMeasure is the common path: runInChild and runProgram both
 * fork through it, capture the child's standard output over a pipe, and read wall time, CPU time
 * and peak RSS from wait4. A benchmark re-runs itself with a kind and a folder. runChildKind
 * dispatches that run in the child and prints its elapsed seconds, which measureChild parses from
 * the captured output along with the peak RSS.
 */
#include "bench/support/benchsupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "migration/dao/schemafile.h"
#include "update/commit/databaseswap.h"
#include "update/commit/installplan.h"

namespace kelvo::bench {

namespace fs = std::filesystem;

// Builds a recursive CTE prefix yielding i = 1..count, for a following statement that reads FROM
// n; series(3) gives rows 1, 2, 3, and with a count below 1 the anchor still yields the single row
// 1.
std::string series(int count) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(count) + ") ";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before sqlite3_free; "?" is used when no
        // message came back.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message + " in " + sql.substr(0, 80));
    }
}

StatementPtr prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in " + sql.substr(0, 80));
    }
    return StatementPtr(raw);
}

SqlitePtr openAttached(const fs::path& file, const fs::path& attached, int cacheKiB) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // The handle is wrapped before rc is checked, so a handle returned by a failed open is still
    // released.
    SqlitePtr db(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
    sqlite3_key(raw, dao::kClientPassword.data(), static_cast<int>(dao::kClientPassword.size()));
    // A negative cache_size is read as KiB, so 2048 becomes -2048, about 2 MiB; a value of 0 or
    // less keeps SQLite's default.
    if (cacheKiB > 0) exec(raw, "PRAGMA cache_size = -" + std::to_string(cacheKiB));
    // The second file gets the same key under the schema name old, which floorInsert and
    // copyRowByRow read from.
    exec(raw,
         "ATTACH DATABASE '" + attached.string() + "' AS old KEY '" + dao::kClientPassword + "'");
    return db;
}

std::vector<std::string> quoted(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) out.push_back("\"" + name + "\"");
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Target and source names pair up by position, and ORDER BY rowid inserts rows in their old order;
// {"Account", ["x"], ["y"]} gives INSERT INTO main.Account ("x") SELECT "y" FROM old.Account ORDER
// BY rowid;
std::string floorInsert(const CarriedTable& table) {
    return std::string("INSERT INTO main.") + table.table + " (" + joined(table.target) +
           ") SELECT " + joined(table.source) + " FROM old." + table.table + " ORDER BY rowid;";
}

void copyRowByRow(sqlite3* db, const CarriedTable& table,
                  const std::function<void(sqlite3_stmt* row)>& afterRow) {
    auto select = prepare(
        db, "SELECT " + joined(table.source) + " FROM old." + table.table + " ORDER BY rowid");
    std::string marks;
    // One placeholder per target column, so three columns give "?, ?, ?".
    for (std::size_t i = 0; i < table.target.size(); ++i) marks += i == 0 ? "?" : ", ?";
    auto insert = prepare(db, std::string("INSERT INTO main.") + table.table + " (" +
                                  joined(table.target) + ") VALUES (" + marks + ")");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        // Select column i feeds placeholder i + 1, because bind indices start at 1 and column
        // indices at 0; this relies on source and target having the same length.
        for (int i = 0; i < static_cast<int>(table.target.size()); ++i)
            sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(select.get(), i));
        sqlite3_step(insert.get());
        // The reset lets the prepared insert be stepped again, and afterRow then sees the select
        // still on the current row.
        sqlite3_reset(insert.get());
        if (afterRow) afterRow(select.get());
    }
}

// Only a normal exit with status 0 counts; a death by signal is a failure.
bool ChildRun::succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

namespace {

// Forks with the child's standard output on a pipe; the child runs `child`
// and never returns. The parent reads the output to its end, then reaps.
ChildRun forkAndMeasure(const std::function<void()>& child) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    // Whatever this process has buffered is written once, not again by a
    // child that flushes on exit.
    std::fflush(nullptr);
    // The clock starts before fork, so the wall time includes fork and, for runProgram, the exec.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("fork");
    }
    if (pid == 0) {
        // Both pipe ends are closed in the child after dup2, so only its standard output holds the
        // write end.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        child();
        // This is reached only if child() returns, for instance when execvp fails; _exit skips the
        // stdio flush and exit handlers of the copied parent state.
        _exit(127);
    }
    // The parent must drop its write end, or read would never see end of file.
    close(out[1]);
    ChildRun run;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, n);
    close(out[0]);
    rusage usage{};
    wait4(pid, &run.status, 0, &usage);
    run.seconds = secondsSince(start);
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // On Linux ru_maxrss is in kilobytes.
    run.peakKiB = usage.ru_maxrss;
    return run;
}

}  // namespace

ChildRun runInChild(const std::function<void()>& body) {
    return forkAndMeasure([&body] {
        int status = 0;
        try {
            body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            status = 1;
        } catch (...) {
            status = 1;
        }
        // _exit does not flush stdio, so without this the child's printed output, such as
        // runChildKind's seconds, would be lost.
        std::fflush(nullptr);
        _exit(status);
    });
}

ChildRun runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // args points into argv's strings, which outlive the child because forkAndMeasure returns only
    // after reaping it.
    return forkAndMeasure([&args] { execvp(args[0], args.data()); });
}

void keepBest(Measure& best, const Measure& run) {
    // A seconds value of 0 marks an unset Measure, so the first run is always taken. The peak is
    // the largest over all runs, not that of the fastest: runs (2.0 s, 500) and (1.5 s, 600) give
    // 1.5 s and 600.
    if (best.seconds == 0 || run.seconds < best.seconds) best.seconds = run.seconds;
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);
}

std::optional<int> runChildKind(const std::vector<std::string>& args, const MigrationRuns& runs) {
    // Anything other than exactly a kind and a folder means parent mode; nullopt tells main to
    // carry on as the parent.
    if (args.size() != 2) return std::nullopt;
    const std::string& kind = args[0];
    if (kind != kChildMigrate && kind != kChildFloor && kind != kChildRows) return std::nullopt;
    const fs::path app = args[1];
    const auto start = std::chrono::steady_clock::now();
    if (kind == kChildMigrate) {
        // A failed migration exits with 1 and prints no time, so measureChild throws; floor and
        // rowByRow signal failure by throwing.
        if (!runs.migrate(app)) return 1;
    } else if (kind == kChildFloor) {
        runs.floor(app);
    } else {
        runs.rowByRow(app);
    }
    std::printf("%.6f\n", secondsSince(start));
    return 0;
}

bool migrateAndCommit(const fs::path& app,
                      kelvo::MigrationResult (*migration)(const fs::path&) noexcept) {
    const auto result = migration(app);
    // The swap is planned only for a migration that reports ready, and the plan is checked before
    // it is applied.
    if (!result.ready) return false;
    kelvo::InstallPlan plan;
    planDatabaseSwap(plan, result);
    return plan.check() && plan.apply();
}

Measure measureChild(const std::string& self, const std::string& kind, const fs::path& app) {
    const ChildRun run = runProgram({self, kind, app.string()});
    if (!run.succeeded()) throw std::runtime_error(kind + " failed: " + run.output);
    return {std::stod(run.output), run.peakKiB};
}

MigrationBenchOptions parseMigrationBenchOptions(const std::vector<std::string>& args,
                                                 const fs::path& defaultDir) {
    MigrationBenchOptions options;
    options.dir = defaultDir;
    // Unknown arguments, and a flag given without its value, are ignored.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--keep") options.keep = true;
        if (args[i] == "--dir" && i + 1 < args.size()) options.dir = args[++i];
        if (args[i] == "--scale" && i + 1 < args.size()) options.scale = std::stod(args[++i]);
        if (args[i] == "--repeat" && i + 1 < args.size()) options.repeat = std::stoi(args[++i]);
    }
    return options;
}

}  // namespace kelvo::bench
