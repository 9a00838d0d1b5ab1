// Both migrations on a full or failing disk. A failure of the storage is no
// verdict on a record: the migration stops at it, the new file keeps nothing
// of the copy, nothing is offered for the swap, the old file is untouched,
// and a later migration on a sound disk finishes the job.
#include <gtest/gtest.h>

#include <algorithm>

#include "daotestfolder.h"
#include "migration/contactsmigration.h"
#include "migration/mastermigration.h"
#include "migrationtestsupport.h"
#include "tests/support/faultyvfs.h"
#include "tests/support/smallfilesystem.h"

namespace {

namespace fs = std::filesystem;
using kelvo::MigrationResult;
using kelvo::TableReport;
using kelvo::test::FaultyVfs;
using migrationtest::readFile;
using Call = FaultyVfs::Call;

// One of the two migrations, with its files and an old file that holds rows
// in every table it copies.
struct Migration {
    std::string name;
    std::string oldFile;
    std::string newFile;
    std::string oldSchema;
    std::string newSchema;
    std::string rows;
    MigrationResult (*run)(const fs::path&) noexcept;
};

const Migration kMaster = {
    "Master",
    "Master.MDB",
    "MasterNew.MDB",
    "master_old",
    "master_new",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
    "INSERT INTO Account (AccountName, Extension, PhonebookURL) "
    "SELECT 'account' || i, '2' || i, 'https://pb.example/' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
    "INSERT INTO SoftKey (AccountName, ProfileName, Key, Label1) "
    "SELECT 'account' || (i % 40), 'Default', i, printf('%.60c', 'k') FROM n;"
    "INSERT INTO Console (AccountName, Key, Label) VALUES ('account1', 1, 'Desk');"
    "INSERT INTO Profile (AccountName, ProfileName) VALUES ('account1', 'Sales');"
    "INSERT INTO Settings (AccountName, Password) VALUES ('account1', 'pw');",
    kelvo::migrateMasterDatabase};

const Migration kContacts = {
    "Contacts",
    "Contacts.MDB",
    "ContactsNew.MDB",
    "contacts_old",
    "contacts_new",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
    "INSERT INTO Contacts (AccountName, Prefix, Phone, Name) "
    "SELECT 'A', '9', '555' || i, 'contact ' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
    "INSERT INTO Chats (AccountName, Phone, Name, LastMessage) "
    "SELECT 'A', '555' || i, 'chat ' || i, printf('%.80c', 'm') FROM n;"
    "INSERT INTO Presences (AccountName, Presence) VALUES ('A', 'Lunch');",
    kelvo::migrateContactsDatabase};

// A fault, placed by where it strikes in a sound migration's calls: `at`
// from 0 (the first matching call) to 1 (the last one).
struct Fault {
    std::string name;
    Call call;
    std::string file;  // "old" or "new", optionally with "-journal"
    int sqliteCode;
    double at;
    bool sticky = false;
};

const Fault kFaults[] = {
    {"TheNewFilesJournalCannotBeCreated", Call::Open, "new-journal", SQLITE_CANTOPEN, 0},
    {"AWriteOfTheJournalFindsTheDiskFull", Call::Write, "new-journal", SQLITE_FULL, 0.5},
    {"TheDiskStaysFull", Call::Write, "new-journal", SQLITE_FULL, 0.2, true},
    {"AWriteOfTheNewFileFails", Call::Write, "new", SQLITE_IOERR_WRITE, 0.5},
    {"TheNewFileCannotBeFlushed", Call::Sync, "new", SQLITE_IOERR_FSYNC, 0},
    {"TheJournalCannotBeFlushed", Call::Sync, "new-journal", SQLITE_IOERR_FSYNC, 0},
    {"AReadOfTheOldFileFails", Call::Read, "old", SQLITE_IOERR_READ, 0.5},
    {"AReadOfTheOldFileComesBackShort", Call::Read, "old", SQLITE_IOERR_SHORT_READ, 0.8},
};

struct Case {
    const Migration* migration;
    Fault fault;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.migration->name << c.fault.name; }

class MigrationOnAFailingDisk : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Migration& m = *GetParam().migration;
        folder.create(m.oldFile, m.oldSchema);
        folder.create(m.newFile, m.newSchema);
        auto db = openClientDatabase(folder / m.oldFile);
        db.Execute(m.rows);
        db.Close();
    }

    std::string suffix(const std::string& file) const {
        const Migration& m = *GetParam().migration;
        const bool journal = file.ends_with("-journal");
        // "/Master.MDB" is not a suffix of ".../MasterNew.MDB".
        return "/" + (file.starts_with("old") ? m.oldFile : m.newFile) +
               (journal ? "-journal" : "");
    }

    DaoTestFolder folder;
};

TEST_P(MigrationOnAFailingDisk, StopsAtTheFailureKeepsNothingAndLeavesTheOldFile) {
    const Migration& m = *GetParam().migration;
    const Fault& fault = GetParam().fault;
    const fs::path oldFile = folder / m.oldFile;
    const fs::path newFile = folder / m.newFile;
    const std::string oldBytes = readFile(oldFile);
    const std::string newContent = dumpDatabase(newFile);

    FaultyVfs vfs;
    // Where the fault strikes: counted on a sound migration of a copy.
    int calls = 0;
    {
        DaoTestFolder copy;
        fs::copy_file(oldFile, copy / m.oldFile);
        fs::copy_file(newFile, copy / m.newFile);
        vfs.resetCounts();
        ASSERT_TRUE(m.run(copy.path()).ready);
        calls =
            vfs.count(fault.call, "/" + (fault.file.starts_with("old") ? m.oldFile : m.newFile) +
                                      (fault.file.ends_with("-journal") ? "-journal" : ""));
    }
    ASSERT_GT(calls, 0) << "a sound migration makes no such call";
    const int nth = 1 + static_cast<int>(fault.at * (calls - 1));
    vfs.arm({fault.call, suffix(fault.file), nth, fault.sqliteCode, fault.sticky});

    const MigrationResult result = m.run(folder.path());
    ASSERT_TRUE(vfs.fired());
    vfs.disarm();

    EXPECT_FALSE(result.ready);
    ASSERT_TRUE(result.failure.has_value()) << result.why;
    EXPECT_EQ(dao::errorKind(result.failure->number), dao::ErrorKind::Failure);
    EXPECT_NE(result.failure->description, "");
    EXPECT_NE(result.why.find("stopped at a failure"), std::string::npos) << result.why;
    // Nothing of the failure was taken for a refused record, and nothing was
    // copied after the table where it struck.
    for (const TableReport& table : result.tables) {
        EXPECT_TRUE(table.copy.refused.empty()) << table.table;
    }
    const auto failed =
        std::find_if(result.tables.begin(), result.tables.end(),
                     [&](const TableReport& t) { return t.table == result.failure->table; });
    if (failed != result.tables.end()) {
        for (auto later = failed + 1; later != result.tables.end(); ++later) {
            EXPECT_EQ(later->table, "FinalProfileCause") << "copied after the failure";
        }
    }

    EXPECT_TRUE(readFile(oldFile) == oldBytes) << m.oldFile << " changed";
    EXPECT_TRUE(dumpDatabase(newFile) == newContent) << m.newFile << " kept part of the copy";

    // The same files on a sound disk: the job gets done.
    EXPECT_TRUE(migrationtest::migrateAndCommit(m.run(folder.path())));
    EXPECT_FALSE(fs::exists(newFile));
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Migration* m : {&kMaster, &kContacts}) {
        for (const Fault& fault : kFaults) all.push_back({m, fault});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Faults, MigrationOnAFailingDisk, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             return row.param.migration->name + row.param.fault.name;
                         });

// A real file system that fills up during the copy: the migration stops at
// the first write that finds no room, rather than count every later record
// as refused, and hands nothing over.
TEST(MigrationOnAFullFileSystem, StopsAtTheFirstWriteThatFindsNoRoom) {
    kelvo::test::SmallFileSystem disk(24 * 1024 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const fs::path app = disk.path();
    dao::createDatabaseFromSchema(app / "Contacts.MDB",
                                  fs::path(KELVO_SCHEMA_DIR) / "contacts_old.sql");
    dao::createDatabaseFromSchema(app / "ContactsNew.MDB",
                                  fs::path(KELVO_SCHEMA_DIR) / "contacts_new.sql");
    {
        auto db = openClientDatabase(app / "Contacts.MDB");
        db.Execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "INSERT INTO Chats (AccountName, Phone, Name, LastMessage) "
            "SELECT 'A', '555' || i, 'chat ' || i, printf('%.200c', 'm') FROM n");
        db.Close();
    }
    const std::string oldBytes = readFile(app / "Contacts.MDB");
    const std::string newContent = dumpDatabase(app / "ContactsNew.MDB");
    // Room for a third of the copy.
    disk.leaveFree(fs::file_size(app / "Contacts.MDB") / 3);

    const MigrationResult result = kelvo::migrateContactsDatabase(app);

    EXPECT_FALSE(result.ready);
    ASSERT_TRUE(result.failure.has_value()) << result.why;
    EXPECT_EQ(dao::errorKind(result.failure->number), dao::ErrorKind::Failure);
    for (const TableReport& table : result.tables) {
        EXPECT_TRUE(table.copy.refused.empty()) << table.table << " counted refusals";
    }
    EXPECT_TRUE(readFile(app / "Contacts.MDB") == oldBytes);
    disk.removeFiller();
    EXPECT_TRUE(dumpDatabase(app / "ContactsNew.MDB") == newContent) << "the copy was kept";
}

// The old table is read ahead of the copy: a read that fails half-way
// through it still stops the migration at the move onto the record that
// could not be read, after every record before it was copied, and says so
// in the run's words.
TEST(MigrationOnAFailingDisk, AFailingReadOfTheOldTableStopsAfterTheLastRecordRead) {
    const Migration& m = kContacts;
    DaoTestFolder folder;
    folder.create(m.oldFile, m.oldSchema);
    folder.create(m.newFile, m.newSchema);
    {
        auto db = openClientDatabase(folder / m.oldFile);
        db.Execute(m.rows);
        db.Close();
    }
    FaultyVfs vfs;
    int reads = 0;
    {
        DaoTestFolder copy;
        fs::copy_file(folder / m.oldFile, copy / m.oldFile);
        fs::copy_file(folder / m.newFile, copy / m.newFile);
        vfs.resetCounts();
        ASSERT_TRUE(m.run(copy.path()).ready);
        reads = vfs.count(Call::Read, "/" + m.oldFile);
    }
    // Half-way through the reads of the old file: inside Chats, its largest table.
    vfs.arm({Call::Read, "/" + m.oldFile, reads / 2, SQLITE_IOERR_READ});
    const MigrationResult result = m.run(folder.path());
    ASSERT_TRUE(vfs.fired());
    vfs.disarm();

    EXPECT_FALSE(result.ready);
    ASSERT_TRUE(result.failure.has_value()) << result.why;
    EXPECT_EQ(result.failure->table, "Chats");
    EXPECT_EQ(result.failure->operation, "MoveNext");
    EXPECT_EQ(result.failure->number, dao::errDiskError);
    const auto chats = std::find_if(result.tables.begin(), result.tables.end(),
                                    [](const TableReport& t) { return t.table == "Chats"; });
    ASSERT_NE(chats, result.tables.end());
    EXPECT_EQ(chats->old, TableReport::Old::Stopped);
    EXPECT_GT(chats->copy.added, 1);
    EXPECT_LT(chats->copy.added, 1500);
    EXPECT_EQ(result.failure->record, chats->copy.added) << "a record read was not copied";
    EXPECT_EQ(chats->copy.read, chats->copy.added);
    const std::string line =
        "the migration stopped at a failure of the disk or the database "
        "engine: Chats, record " +
        std::to_string(chats->copy.added) +
        ", MoveNext: (error 3043) Disk or network error: a read failed (";
    EXPECT_EQ(result.why.rfind(line, 0), 0u) << result.why;
}

}  // namespace
