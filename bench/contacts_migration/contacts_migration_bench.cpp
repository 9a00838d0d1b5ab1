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
#include "bench/support/contactsdata.h"
#include "migration/contactsmigration.h"
#include "migration/dao/schemafile.h"

namespace {

namespace fs = std::filesystem;
namespace bench = kelvo::bench;

// The user's Contacts.MDB in the old layout, and the downloaded
// ContactsNew.MDB (new layout, empty).
void makeTemplates(const fs::path& dir, const bench::ContactsSize& size,
                   const fs::path& schemaDir) {
    bench::makeOldContacts(dir / "Contacts.template", size, schemaDir);
    dao::createDatabaseFromSchema(dir / "ContactsNew.template", schemaDir / "contacts_new.sql");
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

// ContactsNew.MDB opened by SQLite itself, Contacts.MDB attached as "old".
bench::SqlitePtr openAttached(const fs::path& app) {
    return bench::openAttached(app / "ContactsNew.MDB", app / "Contacts.MDB",
                               bench::kFloorCacheKiB);
}

void runFloor(const fs::path& app) {
    auto db = openAttached(app);
    std::string sql = "BEGIN;";
    for (const auto& t : bench::contactsCarriedTables()) sql += bench::floorInsert(t);
    bench::exec(db.get(), sql + "COMMIT;");
}

void runRowByRow(const fs::path& app) {
    auto db = openAttached(app);
    bench::exec(db.get(), "BEGIN");
    for (const auto& t : bench::contactsCarriedTables()) bench::copyRowByRow(db.get(), t);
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
        const bench::ContactsSize size{static_cast<int>(100000 * f), static_cast<int>(1000000 * f),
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
