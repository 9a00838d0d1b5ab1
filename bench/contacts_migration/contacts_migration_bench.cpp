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
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "migration/contactsmigration.h"
#include "migration/dao/schemafile.h"

namespace {

namespace fs = std::filesystem;
namespace bench = kelvo::bench;

struct Size {
    int contacts;
    int chats;
    int groups;
    int categories;
    int presences;
};

// The user's Contacts.MDB in the old layout, and the downloaded
// ContactsNew.MDB (new layout, empty).
void makeTemplates(const fs::path& dir, const Size& size, const fs::path& schemaDir) {
    dao::createDatabaseFromSchema(dir / "Contacts.template", schemaDir / "contacts_old.sql");
    dao::createDatabaseFromSchema(dir / "ContactsNew.template", schemaDir / "contacts_new.sql");
    auto db = bench::openClientDatabase(dir / "Contacts.template");
    db.Execute(bench::series(size.contacts) +
               "INSERT INTO Contacts (AccountName, Prefix, Phone, Name, Category, Options, Type) "
               "SELECT 'acct' || (i % 10), CASE WHEN i % 4 = 0 THEN NULL ELSE '9' END, "
               "'55501' || i, 'Contact Name ' || i, 'Category ' || (i % 20), 'fav=' || (i % 2), "
               "i % 3 FROM n");
    db.Execute(bench::series(size.chats) +
               "INSERT INTO Chats (AccountName, Phone, IPContact, Name, Nickname, \"Group\", "
               "IconURL, WaitingMSG, State, ChatState, LastMessage, ChatIndex) SELECT 'acct' || "
               "(i % 10), '55501' || (i % 100000), 'sip:' || (i % 100000) || '@example.com', "
               "'Chat Name ' || i, 'nick' || i, 'Group ' || (i % 50), "
               "'https://icons.example.com/' || (i % 1000) || '.png', i % 5, i % 3, i % 4, "
               "CASE WHEN i % 7 = 0 THEN NULL ELSE 'Last message of chat ' || i END, i FROM n");
    db.Execute(bench::series(size.groups) +
               "INSERT INTO ChatsGroup (AccountName, \"Group\", Type) SELECT 'acct' || (i % 10), "
               "'Group ' || i, i % 2 FROM n");
    db.Execute(bench::series(size.categories) +
               "INSERT INTO ContactsCategory (AccountName, Category, Type) SELECT 'acct' || (i "
               "% 10), 'Category ' || i, i % 2 FROM n");
    db.Execute(bench::series(size.presences) +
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

// Prefix & Phone, as the migration joins them: text forms, a Null operand
// as the empty text, Null when both are Null.
const char* const kDialNumber =
    "CASE WHEN \"Prefix\" IS NULL AND \"Phone\" IS NULL THEN NULL ELSE coalesce(CAST(\"Prefix\" "
    "AS TEXT), '') || coalesce(CAST(\"Phone\" AS TEXT), '') END";

// The carried columns of each table: the new table's names and, for each,
// the SQL expression over the old table that gives its value.
const std::vector<bench::CarriedTable>& carriedTables() {
    using bench::quoted;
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
    static const std::vector<bench::CarriedTable> tables = {
        {"Contacts", quoted(contacts), contactsSource},
        {"Chats", quoted(chats), quoted(chats)},
        {"ChatsGroup", quoted(groups), quoted(groups)},
        {"ContactsCategory", quoted(categories), quoted(categories)},
        {"Presences", quoted(presences), quoted(presences)}};
    return tables;
}

// ContactsNew.MDB opened by SQLite itself, Contacts.MDB attached as "old".
bench::SqlitePtr openAttached(const fs::path& app) {
    return bench::openAttached(app / "ContactsNew.MDB", app / "Contacts.MDB",
                               bench::kFloorCacheKiB);
}

void runFloor(const fs::path& app) {
    auto db = openAttached(app);
    std::string sql = "BEGIN;";
    for (const auto& t : carriedTables()) sql += bench::floorInsert(t);
    bench::exec(db.get(), sql + "COMMIT;");
}

void runRowByRow(const fs::path& app) {
    auto db = openAttached(app);
    bench::exec(db.get(), "BEGIN");
    for (const auto& t : carriedTables()) bench::copyRowByRow(db.get(), t);
    bench::exec(db.get(), "COMMIT");
}

long long count(const fs::path& file, const std::string& table) {
    auto db = bench::openClientDatabase(file);
    return db.OpenRecordset(table).RecordCount();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto status = bench::runChildKind(args, {[](const fs::path& app) {
                                                           return bench::migrateAndCommit(
                                                               app, kelvo::migrateContactsDatabase);
                                                       },
                                                       runFloor, runRowByRow})) {
        return *status;
    }

    const auto options =
        bench::parseMigrationBenchOptions(args, fs::temp_directory_path() / "kelvo-contacts-bench");
    const fs::path& dir = options.dir;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path schemaDir = KELVO_SCHEMA_DIR;

    std::printf(
        "Contacts database migration: best wall time of %d runs, peak RSS of the process;\n"
        "the floor and the row-by-row reference use a page cache of %d KiB\n",
        options.repeat, bench::kFloorCacheKiB);
    for (const double factor : {0.5, 1.0}) {
        const double f = options.scale * factor;
        const Size size{static_cast<int>(100000 * f), static_cast<int>(1000000 * f),
                        static_cast<int>(1000 * f), static_cast<int>(1000 * f),
                        static_cast<int>(100 * f)};
        fs::remove_all(dir);
        fs::create_directories(dir);
        makeTemplates(dir, size, schemaDir);
        const auto app = dir / "app";

        bench::Measure floor, rows, migration;
        for (int round = 0; round < options.repeat; ++round) {
            prepareAppFolder(dir, app);
            bench::keepBest(floor, bench::measureChild(self, bench::kChildFloor, app));
            prepareAppFolder(dir, app);
            bench::keepBest(rows, bench::measureChild(self, bench::kChildRows, app));
            prepareAppFolder(dir, app);
            bench::keepBest(migration, bench::measureChild(self, bench::kChildMigrate, app));
        }
        const auto contacts = app / "Contacts.MDB";

        std::printf(
            "\n%d contacts, %d chats, %d groups, %d categories, %d presences\n"
            "  result: %lld contacts, %lld chats, %lld groups, %lld categories, %lld presences\n",
            size.contacts, size.chats, size.groups, size.categories, size.presences,
            count(contacts, "Contacts"), count(contacts, "Chats"), count(contacts, "ChatsGroup"),
            count(contacts, "ContactsCategory"), count(contacts, "Presences"));
        std::printf("  floor (INSERT ... SELECT)   %8.3f s  %8ld KiB\n", floor.seconds,
                    floor.peakKiB);
        std::printf("  SQLite row by row, no layer %8.3f s  %8ld KiB   ratio %.2f\n", rows.seconds,
                    rows.peakKiB, rows.seconds / floor.seconds);
        std::printf("  migration                   %8.3f s  %8ld KiB   ratio %.2f\n",
                    migration.seconds, migration.peakKiB, migration.seconds / floor.seconds);
    }
    if (!options.keep) fs::remove_all(dir);
    return 0;
}
