// Times the Master database migration and measures its peak memory, next to
// the floor: the same rows copied by SQLite itself (INSERT INTO ... SELECT
// over an attached database, one transaction) on the same files.
//
//   master_migration_bench [--dir FOLDER] [--scale X] [--repeat N] [--keep]
//
// --keep leaves FOLDER with the full-size files (Master.template,
// MasterNew.template), for running "--child-migrate APPFOLDER" under a
// profiler.
//
// At scale 1 Master.MDB holds 10,000 accounts (each with a chat log folder),
// 200,000 soft keys, 50,000 console entries and 10,000 profiles; the run is
// repeated at half that size to show whether memory grows with the rows.
// Each measured run is a fresh process (this program again), so its peak
// resident set (wait4's ru_maxrss) is its own. Each figure is the best time
// of N runs (default 3), the runs of the four kinds taken in turn, since the
// machine is shared.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "migration/dbengine.h"
#include "migration/mastermigration.h"
#include "migration/schemafile.h"

namespace {

namespace fs = std::filesystem;

// The floor's page cache: as large as the one the database layer gives each
// connection, so that the floor spills no more than the migration does.
constexpr int kFloorCacheKiB = 32768;

struct Size {
    int accounts;
    int softKeys;
    int consoles;
};

struct Measure {
    double seconds = 0;
    long peakKb = 0;
    std::string output;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

dao::Database openFile(const fs::path& file) {
    return dao::DBEngine::instance().Workspaces(0).OpenDatabase(file.string(), false, false,
                                                                dao::kClientConnect);
}

std::string series(int count) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(count) + ") ";
}

// The user's Master.MDB in the old layout, and the downloaded MasterNew.MDB
// (new layout, with its one Settings record).
void makeTemplates(const fs::path& dir, const Size& size, const fs::path& schemaDir) {
    const auto master = dir / "Master.template";
    const auto masterNew = dir / "MasterNew.template";
    dao::createDatabaseFromSchema(master, schemaDir / "master_old.sql");
    dao::createDatabaseFromSchema(masterNew, schemaDir / "master_new.sql");
    const std::string accounts = std::to_string(size.accounts);
    auto db = openFile(master);
    db.Execute(series(size.accounts) +
               "INSERT INTO Account (AccountName, AccountEnabled, Extension, UserName, "
               "DisplayName, Domain, PresenceState, Channels, LoginPassword, VMCode, DialTimeOut, "
               "ChatNIK, NikColor, ContactsColor, DateColor, ReadDateColor, DateTimeFontSize, "
               "MessageFontSize, ShowHistory, ShowCDRHistory, PhonebookURL, ChatbookURL, PauseURL, "
               "DialerURL, ProfileName, Skin, LastDialNumber, CmdOnIncoming, CmdOnOutgoing, "
               "Options) SELECT 'acct' || i, i % 2, 100 + i, 'user' || i, 'Display Name ' || i, "
               "'sip.example.com', i % 5, 2, 'secret' || i, '*98', 30, 'nik' || i, 255, 0, "
               "8421504, 8421504, 8, 10, 1, 1, 'https://pb.example.com/book?u=' || i, "
               "'https://chat.example.com/' || i, 'https://pause.example.com/' || i, "
               "'https://dialer.example.com/' || i, 'Default', 'Classic', '5550' || i, "
               "'notify-in.cmd', 'notify-out.cmd', 'autoanswer=0;ring=2' FROM n");
    db.Execute(series(size.softKeys) +
               "INSERT INTO SoftKey (AccountName, ProfileName, Key, KeyType, KeyValue1, KeyValue2, "
               "Label1, Label2, ToolTipTitle, ToolTip1, ToolTip2, SoftKeyColorButton, "
               "SoftKeyColorFont, State, Options) SELECT 'acct' || (i % " +
               accounts +
               "), 'Default', i % 40, i % 4, '*72' || i, '#' || i, 'Key ' || i, 'Line ' || i, "
               "'Soft key', 'Press to call ' || i, 'Hold to transfer', 12632256, 0, i % 3, "
               "'speed=1' FROM n");
    db.Execute(series(size.consoles) +
               "INSERT INTO Console (AccountName, Key, UserID, Type, Label, ToolTip, "
               "BlindTransfer, Options) SELECT 'acct' || (i % " +
               accounts +
               "), i % 200, 'user' || i, i % 3, 'Ext ' || i, 'Busy lamp field ' || i, i % 2, "
               "'blf=1' FROM n");
    db.Execute(series(size.accounts) +
               "INSERT INTO Profile (AccountName, ProfileName, ServerProfileURL, Options) SELECT "
               "'acct' || i, 'Default', 'https://profiles.example.com/' || i, 'p=1' FROM n");
    db.Execute(
        "INSERT INTO Settings (AccountName, Password, LastPauseCause, Options) VALUES ('acct1', "
        "'pw', 'Lunch', 'lang=en')");
    db.Close();
    auto fresh = openFile(masterNew);
    fresh.Execute("INSERT INTO Settings (AccountName) VALUES (NULL)");
    fresh.Close();
}

// A fresh application folder: the two files and, when asked, one chat log
// folder with one file per account.
void prepareAppFolder(const fs::path& dir, const fs::path& app, const Size& size, bool folders) {
    fs::remove_all(app);
    fs::create_directories(app);
    fs::copy_file(dir / "Master.template", app / "Master.MDB");
    fs::copy_file(dir / "MasterNew.template", app / "MasterNew.MDB");
    // Whatever the preparation left unwritten would otherwise be flushed by
    // the measured run's commit.
    struct Synced {
        ~Synced() { ::sync(); }
    } synced;
    if (!folders) return;
    fs::create_directories(app / "chat" / "logs");
    for (int i = 1; i <= size.accounts; ++i) {
        const auto folder = app / "chat" / "logs" / ("acct" + std::to_string(i));
        fs::create_directory(folder);
        std::ofstream(folder / "2026-12.log") << "hello from acct" << i << "\n";
    }
}

// The columns each table is carried with: the migration's field lists.
struct Columns {
    const char* table;
    std::vector<std::string> target;
    std::vector<std::string> source;
};

const std::vector<Columns>& carriedTables() {
    static const std::vector<std::string> account = {
        "AccountName",   "AccountEnabled",   "Extension",       "UserName",      "DisplayName",
        "Domain",        "PresenceState",    "Channels",        "LoginPassword", "VMCode",
        "DialTimeOut",   "ChatNIK",          "NikColor",        "ContactsColor", "DateColor",
        "ReadDateColor", "DateTimeFontSize", "MessageFontSize", "ShowHistory",   "ShowCDRHistory",
        "PhonebookURL",  "ChatbookURL",      "PauseURL",        "DialerURL",     "ProfileName",
        "Skin",          "LastDialNumber",   "CmdOnIncoming",   "CmdOnOutgoing", "Options"};
    static std::vector<std::string> accountTarget = [] {
        auto names = account;
        names[20] = "PhonebookInternalURL";
        return names;
    }();
    static const std::vector<std::string> console = {
        "AccountName", "Key", "UserID", "Type", "Label", "ToolTip", "BlindTransfer", "Options"};
    static const std::vector<std::string> profile = {"AccountName", "ProfileName",
                                                     "ServerProfileURL", "Options"};
    static const std::vector<std::string> softKey = {
        "AccountName",      "ProfileName", "Key",      "KeyType",
        "KeyValue1",        "KeyValue2",   "Label1",   "Label2",
        "ToolTipTitle",     "ToolTip1",    "ToolTip2", "SoftKeyColorButton",
        "SoftKeyColorFont", "State",       "Options"};
    static const std::vector<Columns> tables = {{"Account", accountTarget, account},
                                                {"Console", console, console},
                                                {"Profile", profile, profile},
                                                {"SoftKey", softKey, softKey}};
    return tables;
}

std::string joined(const std::vector<std::string>& names, const std::string& prefix = "") {
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + prefix + "\"" + name + "\"";
    return list;
}

const char* const kCauses[3][3] = {{"1", "Answer Call", "1.- Positive Final"},
                                   {"0", "Drop Call", "2.- Negative Final"},
                                   {"0", "Call Later", "3.- Call Later"}};

const char* const kSettingsSql =
    "UPDATE main.Settings SET (AccountName, Password, LastPauseCause, Options) = (SELECT "
    "AccountName, Password, LastPauseCause, Options FROM old.Settings ORDER BY rowid LIMIT 1) "
    "WHERE rowid = (SELECT min(rowid) FROM main.Settings);";

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message + " in " + sql.substr(0, 80));
    }
}

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// MasterNew.MDB opened by SQLite itself, Master.MDB attached as "old".
std::unique_ptr<sqlite3, SqliteCloser> openAttached(const fs::path& app) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2((app / "MasterNew.MDB").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open MasterNew.MDB");
    sqlite3_key(raw, dao::kClientPassword.data(), static_cast<int>(dao::kClientPassword.size()));
    exec(raw, "PRAGMA cache_size = -" + std::to_string(kFloorCacheKiB));
    exec(raw, "ATTACH DATABASE '" + (app / "Master.MDB").string() + "' AS old KEY '" +
                  dao::kClientPassword + "'");
    return db;
}

StatementPtr prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in " + sql.substr(0, 80));
    }
    return StatementPtr(raw);
}

// The floor: SQLite copying the same rows within itself, INSERT INTO ...
// SELECT over the attached file, in one transaction.
void runFloor(const fs::path& app) {
    auto db = openAttached(app);
    std::string sql = "BEGIN;";
    for (const auto& t : carriedTables()) {
        sql += std::string("INSERT INTO main.") + t.table + " (" + joined(t.target) + ") SELECT " +
               joined(t.source) + " FROM old." + t.table + " ORDER BY rowid;";
        if (std::string(t.table) != "Account") continue;
        sql +=
            "INSERT INTO main.FinalProfileCause (AccountName, ProfileName, \"Default\", "
            "FinalDescription, FinalType) SELECT a.AccountName, 'Default', c.d, c.description, "
            "c.type FROM old.Account a CROSS JOIN (SELECT 1 AS k, 1 AS d, 'Answer Call' AS "
            "description, '1.- Positive Final' AS type UNION ALL SELECT 2, 0, 'Drop Call', '2.- "
            "Negative Final' UNION ALL SELECT 3, 0, 'Call Later', '3.- Call Later') c ORDER BY "
            "a.rowid, c.k;";
    }
    sql += kSettingsSql;
    sql += "COMMIT;";
    exec(db.get(), sql);
}

// The same rows through SQLite's own row API, without the database layer:
// one prepared SELECT walked, one prepared INSERT stepped per row, values
// passed through untouched, in one transaction. What row-by-row costs by
// itself.
void runRowByRow(const fs::path& app) {
    auto db = openAttached(app);
    exec(db.get(), "BEGIN");
    for (const auto& t : carriedTables()) {
        auto select = prepare(
            db.get(), "SELECT " + joined(t.source) + " FROM old." + t.table + " ORDER BY rowid");
        std::string marks;
        for (std::size_t i = 0; i < t.target.size(); ++i) marks += i == 0 ? "?" : ", ?";
        auto insert = prepare(db.get(), std::string("INSERT INTO main.") + t.table + " (" +
                                            joined(t.target) + ") VALUES (" + marks + ")");
        const bool account = std::string(t.table) == "Account";
        auto cause = prepare(db.get(),
                             "INSERT INTO main.FinalProfileCause (AccountName, ProfileName, "
                             "\"Default\", FinalDescription, FinalType) VALUES (?, 'Default', ?, "
                             "?, ?)");
        while (sqlite3_step(select.get()) == SQLITE_ROW) {
            for (int i = 0; i < static_cast<int>(t.target.size()); ++i)
                sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(select.get(), i));
            sqlite3_step(insert.get());
            sqlite3_reset(insert.get());
            if (!account) continue;
            for (const auto& c : kCauses) {
                sqlite3_bind_value(cause.get(), 1, sqlite3_column_value(select.get(), 0));
                sqlite3_bind_int(cause.get(), 2, c[0][0] == '1');
                sqlite3_bind_text(cause.get(), 3, c[1], -1, SQLITE_STATIC);
                sqlite3_bind_text(cause.get(), 4, c[2], -1, SQLITE_STATIC);
                sqlite3_step(cause.get());
                sqlite3_reset(cause.get());
            }
        }
    }
    exec(db.get(), kSettingsSql);
    exec(db.get(), "COMMIT");
}

// Runs this program again as `mode` on `app` and measures it.
Measure measureChild(const std::string& self, const std::string& mode, const fs::path& app) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(self.c_str(), self.c_str(), mode.c_str(), app.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Measure measure;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) measure.output.append(buffer, n);
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(mode + " failed: " + measure.output);
    }
    measure.seconds = std::stod(measure.output);
    measure.peakKb = usage.ru_maxrss;
    return measure;
}

long long count(const fs::path& file, const std::string& table) {
    auto db = openFile(file);
    return db.OpenRecordset(table).RecordCount();
}

long long movedFolders(const fs::path& app) {
    long long n = 0;
    for (const auto& entry : fs::directory_iterator(app / "chat")) {
        if (entry.is_directory() && fs::exists(entry.path() / "2026-12.log")) ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 &&
        (args[0] == "--child-migrate" || args[0] == "--child-floor" || args[0] == "--child-rows")) {
        const auto start = std::chrono::steady_clock::now();
        if (args[0] == "--child-migrate") {
            if (!kelvo::migrateMasterDatabase(args[1])) return 1;
        } else if (args[0] == "--child-floor") {
            runFloor(args[1]);
        } else {
            runRowByRow(args[1]);
        }
        std::printf("%.6f\n", secondsSince(start));
        return 0;
    }

    fs::path dir = fs::temp_directory_path() / "kelvo-master-bench";
    double scale = 1.0;
    bool keep = false;
    int repeat = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--keep") keep = true;
        if (args[i] == "--dir" && i + 1 < args.size()) dir = args[++i];
        if (args[i] == "--scale" && i + 1 < args.size()) scale = std::stod(args[++i]);
        if (args[i] == "--repeat" && i + 1 < args.size()) repeat = std::stoi(args[++i]);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path schemaDir = KELVO_SCHEMA_DIR;

    std::printf(
        "Master database migration: best wall time of %d runs, peak RSS of the process;\n"
        "the floor and the row-by-row reference use a page cache of %d KiB\n",
        repeat, kFloorCacheKiB);
    for (const double factor : {0.5, 1.0}) {
        const Size size{static_cast<int>(10000 * scale * factor),
                        static_cast<int>(200000 * scale * factor),
                        static_cast<int>(50000 * scale * factor)};
        fs::remove_all(dir);
        fs::create_directories(dir);
        makeTemplates(dir, size, schemaDir);
        const auto app = dir / "app";

        Measure floor, rows, bare, full;
        auto keepBest = [](Measure& best, const Measure& run) {
            if (best.seconds == 0 || run.seconds < best.seconds) best.seconds = run.seconds;
            best.peakKb = std::max(best.peakKb, run.peakKb);
        };
        for (int round = 0; round < repeat; ++round) {
            prepareAppFolder(dir, app, size, false);
            keepBest(floor, measureChild(self, "--child-floor", app));
            prepareAppFolder(dir, app, size, false);
            keepBest(rows, measureChild(self, "--child-rows", app));
            prepareAppFolder(dir, app, size, false);
            keepBest(bare, measureChild(self, "--child-migrate", app));
            prepareAppFolder(dir, app, size, true);
            keepBest(full, measureChild(self, "--child-migrate", app));
        }
        const auto master = app / "Master.MDB";

        std::printf(
            "\n%d accounts, %d soft keys, %d console entries, %d profiles\n"
            "  result: %lld accounts, %lld causes, %lld soft keys, %lld console entries, "
            "%lld chat folders moved\n",
            size.accounts, size.softKeys, size.consoles, size.accounts, count(master, "Account"),
            count(master, "FinalProfileCause"), count(master, "SoftKey"), count(master, "Console"),
            movedFolders(app));
        std::printf("  floor (INSERT ... SELECT)         %8.3f s  %8ld KiB\n", floor.seconds,
                    floor.peakKb);
        std::printf("  SQLite row by row, no layer       %8.3f s  %8ld KiB   ratio %.2f\n",
                    rows.seconds, rows.peakKb, rows.seconds / floor.seconds);
        std::printf("  migration, no chat folders        %8.3f s  %8ld KiB   ratio %.2f\n",
                    bare.seconds, bare.peakKb, bare.seconds / floor.seconds);
        std::printf("  migration with %6d folder moves %8.3f s  %8ld KiB   ratio %.2f\n",
                    size.accounts, full.seconds, full.peakKb, full.seconds / floor.seconds);
    }
    if (!keep) fs::remove_all(dir);
    return 0;
}
