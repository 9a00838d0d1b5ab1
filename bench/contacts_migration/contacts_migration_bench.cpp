// Times the Contacts database migration and measures its peak memory, next
// to the floor: the same rows copied by SQLite itself (INSERT INTO ... SELECT
// over an attached database, one transaction) on the same files, and a
// reference that drives SQLite's own row API row by row without the database
// layer.
//
//   contacts_migration_bench [--dir FOLDER] [--scale X] [--repeat N] [--keep]
//
// At scale 1 Contacts.MDB holds 100,000 contacts and 1,000,000 chats (and
// 1,000 chat groups, 1,000 categories, 100 presences); the run is repeated at
// half that size to show whether memory grows with the rows. Each measured
// run is a fresh process (this program again), so its peak resident set
// (wait4's ru_maxrss) is its own. Each figure is the best time of N runs
// (default 3), the runs of the three kinds taken in turn, since the machine
// is shared. --keep leaves FOLDER with the full-size files
// (Contacts.template, ContactsNew.template) for profiling
// "--child-migrate APPFOLDER".
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "migration/contactsmigration.h"
#include "migration/dbengine.h"
#include "migration/schemafile.h"

namespace {

namespace fs = std::filesystem;

// The floor's page cache: as large as the one the database layer gives each
// connection, so that the floor spills no more than the migration does.
constexpr int kFloorCacheKiB = 32768;

struct Size {
    int contacts;
    int chats;
    int groups;
    int categories;
    int presences;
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

// The user's Contacts.MDB in the old layout, and the downloaded
// ContactsNew.MDB (new layout, empty).
void makeTemplates(const fs::path& dir, const Size& size, const fs::path& schemaDir) {
    dao::createDatabaseFromSchema(dir / "Contacts.template", schemaDir / "contacts_old.sql");
    dao::createDatabaseFromSchema(dir / "ContactsNew.template", schemaDir / "contacts_new.sql");
    auto db = openFile(dir / "Contacts.template");
    db.Execute(series(size.contacts) +
               "INSERT INTO Contacts (AccountName, Prefix, Phone, Name, Category, Options, Type) "
               "SELECT 'acct' || (i % 10), CASE WHEN i % 4 = 0 THEN NULL ELSE '9' END, "
               "'55501' || i, 'Contact Name ' || i, 'Category ' || (i % 20), 'fav=' || (i % 2), "
               "i % 3 FROM n");
    db.Execute(series(size.chats) +
               "INSERT INTO Chats (AccountName, Phone, IPContact, Name, Nickname, \"Group\", "
               "IconURL, WaitingMSG, State, ChatState, LastMessage, ChatIndex) SELECT 'acct' || "
               "(i % 10), '55501' || (i % 100000), 'sip:' || (i % 100000) || '@example.com', "
               "'Chat Name ' || i, 'nick' || i, 'Group ' || (i % 50), "
               "'https://icons.example.com/' || (i % 1000) || '.png', i % 5, i % 3, i % 4, "
               "CASE WHEN i % 7 = 0 THEN NULL ELSE 'Last message of chat ' || i END, i FROM n");
    db.Execute(series(size.groups) +
               "INSERT INTO ChatsGroup (AccountName, \"Group\", Type) SELECT 'acct' || (i % 10), "
               "'Group ' || i, i % 2 FROM n");
    db.Execute(series(size.categories) +
               "INSERT INTO ContactsCategory (AccountName, Category, Type) SELECT 'acct' || (i "
               "% 10), 'Category ' || i, i % 2 FROM n");
    db.Execute(series(size.presences) +
               "INSERT INTO Presences (AccountName, Presence, Message, SendMessage, IconColor, "
               "dndstate) SELECT 'acct' || (i % 10), 'Presence ' || i, 'Away for ' || i, i % 2, "
               "i * 100, i % 2 FROM n");
    db.Close();
}

void prepareAppFolder(const fs::path& dir, const fs::path& app) {
    fs::remove_all(app);
    fs::create_directories(app);
    fs::copy_file(dir / "Contacts.template", app / "Contacts.MDB");
    fs::copy_file(dir / "ContactsNew.template", app / "ContactsNew.MDB");
    // Whatever the preparation left unwritten would otherwise be flushed by
    // the measured run's commit.
    ::sync();
}

// The carried columns of each table: the new table's names and, for each,
// the SQL expression over the old table that gives its value.
struct Columns {
    const char* table;
    std::vector<std::string> target;
    std::vector<std::string> source;
};

// Prefix & Phone, as the migration joins them: text forms, a Null operand
// as the empty text, Null when both are Null.
const char* const kDialNumber =
    "CASE WHEN \"Prefix\" IS NULL AND \"Phone\" IS NULL THEN NULL ELSE coalesce(CAST(\"Prefix\" "
    "AS TEXT), '') || coalesce(CAST(\"Phone\" AS TEXT), '') END";

std::vector<std::string> quoted(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) out.push_back("\"" + name + "\"");
    return out;
}

const std::vector<Columns>& carriedTables() {
    static const std::vector<std::string> contacts = {
        "AccountName", "DialNumber", "CallerIDNumber", "Name", "Category", "Options", "Type"};
    static const std::vector<std::string> contactsSource = {
        "\"AccountName\"", kDialNumber,   "\"Phone\"", "\"Name\"",
        "\"Category\"",    "\"Options\"", "\"Type\""};
    static const std::vector<std::string> chats = {
        "AccountName", "Phone",      "IPContact", "Name",      "Nickname",    "Group",
        "IconURL",     "WaitingMSG", "State",     "ChatState", "LastMessage", "ChatIndex"};
    static const std::vector<std::string> groups = {"AccountName", "Group", "Type"};
    static const std::vector<std::string> categories = {"AccountName", "Category", "Type"};
    static const std::vector<std::string> presences = {"AccountName", "Presence",  "Message",
                                                       "SendMessage", "IconColor", "dndstate"};
    static const std::vector<Columns> tables = {
        {"Contacts", quoted(contacts), contactsSource},
        {"Chats", quoted(chats), quoted(chats)},
        {"ChatsGroup", quoted(groups), quoted(groups)},
        {"ContactsCategory", quoted(categories), quoted(categories)},
        {"Presences", quoted(presences), quoted(presences)}};
    return tables;
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& item : list) out += (out.empty() ? "" : ", ") + item;
    return out;
}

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

// ContactsNew.MDB opened by SQLite itself, Contacts.MDB attached as "old".
std::unique_ptr<sqlite3, SqliteCloser> openAttached(const fs::path& app) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2((app / "ContactsNew.MDB").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open ContactsNew.MDB");
    sqlite3_key(raw, dao::kClientPassword.data(), static_cast<int>(dao::kClientPassword.size()));
    exec(raw, "PRAGMA cache_size = -" + std::to_string(kFloorCacheKiB));
    exec(raw, "ATTACH DATABASE '" + (app / "Contacts.MDB").string() + "' AS old KEY '" +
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

void runFloor(const fs::path& app) {
    auto db = openAttached(app);
    std::string sql = "BEGIN;";
    for (const auto& t : carriedTables()) {
        sql += std::string("INSERT INTO main.") + t.table + " (" + joined(t.target) + ") SELECT " +
               joined(t.source) + " FROM old." + t.table + " ORDER BY rowid;";
    }
    exec(db.get(), sql + "COMMIT;");
}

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
        while (sqlite3_step(select.get()) == SQLITE_ROW) {
            for (int i = 0; i < static_cast<int>(t.target.size()); ++i)
                sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(select.get(), i));
            sqlite3_step(insert.get());
            sqlite3_reset(insert.get());
        }
    }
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 &&
        (args[0] == "--child-migrate" || args[0] == "--child-floor" || args[0] == "--child-rows")) {
        const auto start = std::chrono::steady_clock::now();
        if (args[0] == "--child-migrate") {
            if (!kelvo::migrateContactsDatabase(args[1])) return 1;
        } else if (args[0] == "--child-floor") {
            runFloor(args[1]);
        } else {
            runRowByRow(args[1]);
        }
        std::printf("%.6f\n", secondsSince(start));
        return 0;
    }

    fs::path dir = fs::temp_directory_path() / "kelvo-contacts-bench";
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
        "Contacts database migration: best wall time of %d runs, peak RSS of the process;\n"
        "the floor and the row-by-row reference use a page cache of %d KiB\n",
        repeat, kFloorCacheKiB);
    for (const double factor : {0.5, 1.0}) {
        const double f = scale * factor;
        const Size size{static_cast<int>(100000 * f), static_cast<int>(1000000 * f),
                        static_cast<int>(1000 * f), static_cast<int>(1000 * f),
                        static_cast<int>(100 * f)};
        fs::remove_all(dir);
        fs::create_directories(dir);
        makeTemplates(dir, size, schemaDir);
        const auto app = dir / "app";

        Measure floor, rows, migration;
        auto keepBest = [](Measure& best, const Measure& run) {
            if (best.seconds == 0 || run.seconds < best.seconds) best.seconds = run.seconds;
            best.peakKb = std::max(best.peakKb, run.peakKb);
        };
        for (int round = 0; round < repeat; ++round) {
            prepareAppFolder(dir, app);
            keepBest(floor, measureChild(self, "--child-floor", app));
            prepareAppFolder(dir, app);
            keepBest(rows, measureChild(self, "--child-rows", app));
            prepareAppFolder(dir, app);
            keepBest(migration, measureChild(self, "--child-migrate", app));
        }
        const auto contacts = app / "Contacts.MDB";

        std::printf(
            "\n%d contacts, %d chats, %d groups, %d categories, %d presences\n"
            "  result: %lld contacts, %lld chats, %lld groups, %lld categories, %lld presences\n",
            size.contacts, size.chats, size.groups, size.categories, size.presences,
            count(contacts, "Contacts"), count(contacts, "Chats"), count(contacts, "ChatsGroup"),
            count(contacts, "ContactsCategory"), count(contacts, "Presences"));
        std::printf("  floor (INSERT ... SELECT)   %8.3f s  %8ld KiB\n", floor.seconds,
                    floor.peakKb);
        std::printf("  SQLite row by row, no layer %8.3f s  %8ld KiB   ratio %.2f\n", rows.seconds,
                    rows.peakKb, rows.seconds / floor.seconds);
        std::printf("  migration                   %8.3f s  %8ld KiB   ratio %.2f\n",
                    migration.seconds, migration.peakKb, migration.seconds / floor.seconds);
    }
    if (!keep) fs::remove_all(dir);
    return 0;
}
