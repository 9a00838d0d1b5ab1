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
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "migration/mastermigration.h"
#include "migration/dao/schemafile.h"

namespace {

namespace fs = std::filesystem;

namespace bench = kelvo::bench;

struct Size {
    int accounts;
    int softKeys;
    int consoles;
};

// The user's Master.MDB in the old layout, and the downloaded MasterNew.MDB
// (new layout, with its one Settings record).
void makeTemplates(const fs::path& dir, const Size& size, const fs::path& schemaDir) {
    const auto master = dir / "Master.template";
    const auto masterNew = dir / "MasterNew.template";
    dao::createDatabaseFromSchema(master, schemaDir / "master_old.sql");
    dao::createDatabaseFromSchema(masterNew, schemaDir / "master_new.sql");
    const std::string accounts = std::to_string(size.accounts);
    auto db = bench::openClientDatabase(master);
    db.Execute(bench::series(size.accounts) +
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
    db.Execute(bench::series(size.softKeys) +
               "INSERT INTO SoftKey (AccountName, ProfileName, Key, KeyType, KeyValue1, KeyValue2, "
               "Label1, Label2, ToolTipTitle, ToolTip1, ToolTip2, SoftKeyColorButton, "
               "SoftKeyColorFont, State, Options) SELECT 'acct' || (i % " +
               accounts +
               "), 'Default', i % 40, i % 4, '*72' || i, '#' || i, 'Key ' || i, 'Line ' || i, "
               "'Soft key', 'Press to call ' || i, 'Hold to transfer', 12632256, 0, i % 3, "
               "'speed=1' FROM n");
    db.Execute(bench::series(size.consoles) +
               "INSERT INTO Console (AccountName, Key, UserID, Type, Label, ToolTip, "
               "BlindTransfer, Options) SELECT 'acct' || (i % " +
               accounts +
               "), i % 200, 'user' || i, i % 3, 'Ext ' || i, 'Busy lamp field ' || i, i % 2, "
               "'blf=1' FROM n");
    db.Execute(bench::series(size.accounts) +
               "INSERT INTO Profile (AccountName, ProfileName, ServerProfileURL, Options) SELECT "
               "'acct' || i, 'Default', 'https://profiles.example.com/' || i, 'p=1' FROM n");
    db.Execute(
        "INSERT INTO Settings (AccountName, Password, LastPauseCause, Options) VALUES ('acct1', "
        "'pw', 'Lunch', 'lang=en')");
    db.Close();
    auto fresh = bench::openClientDatabase(masterNew);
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
const std::vector<bench::CarriedTable>& carriedTables() {
    using bench::quoted;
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
    static const std::vector<bench::CarriedTable> tables = {
        {"Account", quoted(accountTarget), quoted(account)},
        {"Console", quoted(console), quoted(console)},
        {"Profile", quoted(profile), quoted(profile)},
        {"SoftKey", quoted(softKey), quoted(softKey)}};
    return tables;
}

const char* const kCauses[3][3] = {{"1", "Answer Call", "1.- Positive Final"},
                                   {"0", "Drop Call", "2.- Negative Final"},
                                   {"0", "Call Later", "3.- Call Later"}};

const char* const kSettingsSql =
    "UPDATE main.Settings SET (AccountName, Password, LastPauseCause, Options) = (SELECT "
    "AccountName, Password, LastPauseCause, Options FROM old.Settings ORDER BY rowid LIMIT 1) "
    "WHERE rowid = (SELECT min(rowid) FROM main.Settings);";

// MasterNew.MDB opened by SQLite itself, Master.MDB attached as "old".
bench::SqlitePtr openAttached(const fs::path& app) {
    return bench::openAttached(app / "MasterNew.MDB", app / "Master.MDB", bench::kFloorCacheKiB);
}

// The floor: SQLite copying the same rows within itself, INSERT INTO ...
// SELECT over the attached file, in one transaction.
void runFloor(const fs::path& app) {
    auto db = openAttached(app);
    std::string sql = "BEGIN;";
    for (const auto& t : carriedTables()) {
        sql += bench::floorInsert(t);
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
    bench::exec(db.get(), sql);
}

// The same rows through SQLite's own row API, without the database layer:
// one prepared SELECT walked, one prepared INSERT stepped per row, values
// passed through untouched, in one transaction. What row-by-row costs by
// itself.
void runRowByRow(const fs::path& app) {
    auto db = openAttached(app);
    bench::exec(db.get(), "BEGIN");
    for (const auto& t : carriedTables()) {
        if (std::string(t.table) != "Account") {
            bench::copyRowByRow(db.get(), t);
            continue;
        }
        auto cause = bench::prepare(db.get(),
                                    "INSERT INTO main.FinalProfileCause (AccountName, ProfileName, "
                                    "\"Default\", FinalDescription, FinalType) VALUES (?, "
                                    "'Default', ?, ?, ?)");
        bench::copyRowByRow(db.get(), t, [&cause](sqlite3_stmt* row) {
            for (const auto& c : kCauses) {
                sqlite3_bind_value(cause.get(), 1, sqlite3_column_value(row, 0));
                sqlite3_bind_int(cause.get(), 2, c[0][0] == '1');
                sqlite3_bind_text(cause.get(), 3, c[1], -1, SQLITE_STATIC);
                sqlite3_bind_text(cause.get(), 4, c[2], -1, SQLITE_STATIC);
                sqlite3_step(cause.get());
                sqlite3_reset(cause.get());
            }
        });
    }
    bench::exec(db.get(), kSettingsSql);
    bench::exec(db.get(), "COMMIT");
}

long long count(const fs::path& file, const std::string& table) {
    auto db = bench::openClientDatabase(file);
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
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto status = bench::runChildKind(args, {[](const fs::path& app) {
                                                           return bench::migrateAndCommit(
                                                               app, kelvo::migrateMasterDatabase);
                                                       },
                                                       runFloor, runRowByRow})) {
        return *status;
    }

    const auto options =
        bench::parseMigrationBenchOptions(args, fs::temp_directory_path() / "kelvo-master-bench");
    const fs::path& dir = options.dir;
    const double scale = options.scale;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path schemaDir = KELVO_SCHEMA_DIR;

    std::printf(
        "Master database migration: best wall time of %d runs, peak RSS of the process;\n"
        "the floor and the row-by-row reference use a page cache of %d KiB\n",
        options.repeat, bench::kFloorCacheKiB);
    for (const double factor : {0.5, 1.0}) {
        const Size size{static_cast<int>(10000 * scale * factor),
                        static_cast<int>(200000 * scale * factor),
                        static_cast<int>(50000 * scale * factor)};
        fs::remove_all(dir);
        fs::create_directories(dir);
        makeTemplates(dir, size, schemaDir);
        const auto app = dir / "app";

        bench::Measure floor, rows, bare, full;
        for (int round = 0; round < options.repeat; ++round) {
            prepareAppFolder(dir, app, size, false);
            bench::keepBest(floor, bench::measureChild(self, bench::kChildFloor, app));
            prepareAppFolder(dir, app, size, false);
            bench::keepBest(rows, bench::measureChild(self, bench::kChildRows, app));
            prepareAppFolder(dir, app, size, false);
            bench::keepBest(bare, bench::measureChild(self, bench::kChildMigrate, app));
            prepareAppFolder(dir, app, size, true);
            bench::keepBest(full, bench::measureChild(self, bench::kChildMigrate, app));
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
                    floor.peakKiB);
        std::printf("  SQLite row by row, no layer       %8.3f s  %8ld KiB   ratio %.2f\n",
                    rows.seconds, rows.peakKiB, rows.seconds / floor.seconds);
        std::printf("  migration, no chat folders        %8.3f s  %8ld KiB   ratio %.2f\n",
                    bare.seconds, bare.peakKiB, bare.seconds / floor.seconds);
        std::printf("  migration with %6d folder moves %8.3f s  %8ld KiB   ratio %.2f\n",
                    size.accounts, full.seconds, full.peakKiB, full.seconds / floor.seconds);
    }
    if (!options.keep) fs::remove_all(dir);
    return 0;
}
