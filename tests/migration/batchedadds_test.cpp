// Records added in batches against the same copy made one record at a time:
// over hostile data (duplicate keys, also within one batch, values too long,
// Null in required fields, rows the table's own rule refuses, all at random
// places), refusals at a batch's first and last place, and a disk that fails
// half-way, both ways must store the same rows with the same ids and
// AUTOINCREMENT counters, count the same refusals and report the same lines.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "daotestfolder.h"
#include "migration/contactsmigration.h"
#include "migration/dao/errorrule.h"
#include "migration/dao/insertqueue.h"
#include "migration/mastermigration.h"
#include "migrationtestsupport.h"
#include "tests/support/faultyvfs.h"
#include "update/runreport.h"

namespace {

namespace fs = std::filesystem;
using namespace migrationtest;
using kelvo::MigrationResult;
using kelvo::test::FaultyVfs;

// What a run leaves that the caller or the user can see.
struct Outcome {
    std::vector<std::string> lines;
    std::string failure;
    std::string newFile;  // every table, then the counters' sequences
    std::string oldFile;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    for (const auto& line : outcome.lines) *out << "\n  " << line;
    *out << "\n  failure: " << outcome.failure << "\n  new file: " << outcome.newFile.size()
         << " bytes of dump";
}

std::string sequences(const fs::path& file) {
    dao::Connection connection(file, dao::kClientPassword, true, false);
    auto select = connection.prepare("SELECT name, seq FROM sqlite_sequence ORDER BY rowid");
    std::string out;
    while (select.step()) {
        out += select.columnText(0) + "=" + std::to_string(select.columnInteger(1)) + "\n";
    }
    return out;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

void execIn(const fs::path& file, const std::string& sql) {
    dao::Connection connection(file, dao::kClientPassword, false, false);
    connection.exec(sql);
    connection.close(true);
}

// The migration `run` over a fresh copy of `name`.MDB and `name`New.MDB from
// `files`, with `fault` armed once the copies are made.
template <class Run>
Outcome migrateCopy(const DaoTestFolder& files, const std::string& name,
                    const FaultyVfs::Fault* fault, Run&& run) {
    const DaoTestFolder app;
    const std::string oldName = name + ".MDB";
    const std::string newName = name + "New.MDB";
    for (const std::string& file : {oldName, newName}) fs::copy_file(files / file, app / file);
    MigrationResult result;
    {
        std::optional<FaultyVfs> vfs;
        if (fault != nullptr) {
            vfs.emplace();
            vfs->arm(*fault);
        }
        result = run(app.path());
        if (vfs) {
            EXPECT_TRUE(vfs->fired());
        }
    }
    Outcome outcome;
    outcome.lines = kelvo::describeMigration(oldName, result);
    if (result.failure) {
        const auto& f = *result.failure;
        outcome.failure = f.table + " #" + std::to_string(f.record) + " " + f.operation + " " +
                          std::to_string(f.number) + " " + f.description;
    }
    outcome.newFile = dumpDatabase(app / newName) + sequences(app / newName);
    outcome.oldFile = dumpDatabase(app / oldName);
    return outcome;
}

Outcome migrateContacts(const DaoTestFolder& files, std::size_t batch,
                        const FaultyVfs::Fault* fault = nullptr) {
    return migrateCopy(files, "Contacts", fault, [&](const fs::path& app) {
        return kelvo::ContactsMigration(app, std::nullopt, batch).run();
    });
}

std::string report(const Outcome& outcome) {
    std::string text;
    for (const auto& line : outcome.lines) text += line + "\n";
    return text;
}

// Old rows with refusals at random places (a fixed seed), and a new file
// that already holds rows, among them keys that old rows repeat.
class BatchedAddsTest : public ::testing::Test {
  public:
    void SetUp() override {
        const std::string oldDdl =
            replaced(replaced(replaced(schemaText("contacts_old"),
                                       "\"AccountName\" TEXT(50) NOT NULL,\n  \"Phone\"",
                                       "\"AccountName\" TEXT(50),\n  \"Phone\""),
                              "\"AccountName\" TEXT(50) NOT NULL,\n  \"Group\" TEXT(50) NOT NULL",
                              "\"AccountName\" TEXT(50),\n  \"Group\" TEXT(50)"),
                     "\"AccountName\" TEXT(50) NOT NULL,\n  \"Prefix\"",
                     "\"AccountName\" TEXT(50),\n  \"Prefix\"");
        // The new layout with a rule of its own, which the engine checks at
        // the insert.
        const std::string newDdl =
            replaced(schemaText("contacts_new"), "\"ChatIndex\" LONG DEFAULT 0,",
                     "\"ChatIndex\" LONG DEFAULT 0 CHECK (\"ChatIndex\" >= 0),");
        source.createWithDdl("Contacts.MDB", oldDdl);
        source.createWithDdl("ContactsNew.MDB", newDdl);

        std::mt19937 random(20261213);
        const auto pick = [&](int n) { return static_cast<int>(random() % n); };
        const auto account = [&] { return "acc" + std::to_string(pick(40)); };
        std::string oldSql;
        std::string newSql;
        for (int i = 0; i < 900; ++i) {
            const int hostile = pick(12);
            const std::string name = hostile == 0 ? "NULL" : quoted(account());
            const std::string phone =
                hostile == 1 ? quoted(std::string(55, '7')) : quoted(std::to_string(i));
            oldSql += "INSERT INTO Contacts (AccountName, Prefix, Phone, Name, Type) VALUES (" +
                      name + ", '0', " + phone + ", 'n" + std::to_string(i) + "', " +
                      std::to_string(pick(3)) + ");";
            oldSql += "INSERT INTO Chats (AccountName, Phone, Name, ChatIndex) VALUES (" + name +
                      ", " + quoted(std::to_string(i)) + ", " +
                      (hostile == 2 ? quoted(std::string(120, 'x')) : quoted("c")) + ", " +
                      std::to_string(hostile == 3 ? -1 : i) + ");";
            // Few groups: duplicates of one another, often within one batch.
            oldSql += "INSERT INTO ChatsGroup (AccountName, \"Group\") VALUES (" + name + ", " +
                      (hostile == 4 ? "NULL" : quoted("g" + std::to_string(pick(60)))) + ");";
            // The new file's own rows spread over its account index, so
            // that the copy's inserts touch pages the file had before.
            newSql += "INSERT INTO Chats (AccountName, Phone) VALUES (" + quoted(account()) +
                      ", 'held');";
        }
        newSql += "INSERT INTO ChatsGroup (AccountName, \"Group\") VALUES ('acc1', 'g1');";
        newSql += "INSERT INTO Contacts (AccountName) VALUES ('held');";
        execIn(source / "Contacts.MDB", oldSql);
        execIn(source / "ContactsNew.MDB", newSql);
    }

    DaoTestFolder source;
};

TEST_F(BatchedAddsTest, StoresAndReportsWhatOneRecordAtATimeDoes) {
    const Outcome single = migrateContacts(source, 1);
    // The data is as hostile as meant: each kind of refusal is there.
    for (const char* seen : {"3022", "3314", "3163", "3317"}) {
        EXPECT_NE(report(single).find(seen), std::string::npos) << seen << " in:\n"
                                                                << report(single);
    }
    EXPECT_TRUE(single.failure.empty()) << single.failure;
    // Batches of two, of an odd size that splits every run of refusals
    // differently, of the size the migrations use, larger than one
    // statement may bind (they are split), and larger than any table.
    for (std::size_t batch : {2, 7, 64, 256, 5000}) {
        EXPECT_EQ(migrateContacts(source, batch), single) << "batch of " << batch;
    }
}

// A disk that fails while a batch is stored: the engine rolls the whole
// transaction back, as it does for a single record, and the failure names
// the record that the statement was storing. The journal's writes counted
// from the first: at the start of the first table, the first write of the
// AUTOINCREMENT counters' page (in the first record's statement), and
// half-way through the second table's first batches.
TEST_F(BatchedAddsTest, AFailingDiskStopsAtTheSameRecord) {
    for (const auto& [nth, code, sticky] : {std::tuple{3, SQLITE_FULL, true},
                                            {11, SQLITE_FULL, true},
                                            {45, SQLITE_FULL, true},
                                            {12, SQLITE_IOERR_WRITE, false},
                                            {40, SQLITE_IOERR_WRITE, false}}) {
        const FaultyVfs::Fault fault{FaultyVfs::Call::Write, "ContactsNew.MDB-journal", nth, code,
                                     sticky};
        const Outcome single = migrateContacts(source, 1, &fault);
        ASSERT_NE(single.failure.find(" Update "), std::string::npos) << "write " << nth;
        for (std::size_t batch : {7, 64}) {
            EXPECT_EQ(migrateContacts(source, batch, &fault), single)
                << "write " << nth << ", batch of " << batch;
        }
    }
}

// Refusals placed on purpose in batches of four: ChatsGroup's records 1 to
// 14, where each record named repeats a key that the new file holds.
struct Placement {
    std::string name;
    std::set<int> refused;
};

void PrintTo(const Placement& placement, std::ostream* out) { *out << placement.name; }

class RefusalPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(RefusalPlacement, StoresWhatOneRecordAtATimeStores) {
    DaoTestFolder files;
    files.create("Contacts.MDB", "contacts_old");
    files.create("ContactsNew.MDB", "contacts_new");
    std::string sql;
    for (int i = 1; i <= 14; ++i) {
        sql += "INSERT INTO ChatsGroup (AccountName, \"Group\") VALUES ('a', " +
               quoted(GetParam().refused.count(i) ? "held" : "g" + std::to_string(i)) + ");";
    }
    execIn(files / "Contacts.MDB", sql);
    execIn(files / "ContactsNew.MDB",
           "INSERT INTO ChatsGroup (AccountName, \"Group\") VALUES ('a', 'held');");
    const Outcome single = migrateContacts(files, 1);
    ASSERT_NE(report(single).find("3022 x" + std::to_string(GetParam().refused.size())),
              std::string::npos)
        << report(single);
    EXPECT_EQ(migrateContacts(files, 4), single);
}

INSTANTIATE_TEST_SUITE_P(Batches, RefusalPlacement,
                         ::testing::Values(Placement{"TheTablesFirstRecord", {1}},
                                           Placement{"ABatchsFirstRecord", {5}},
                                           Placement{"ABatchsLastRecord", {8}},
                                           Placement{"TheLastAndTheFirstOfTwoBatches", {4, 5}},
                                           Placement{"AWholeBatch", {5, 6, 7, 8}},
                                           Placement{"TheTablesLastRecord", {14}},
                                           Placement{"TheTablesLastTwoRecords", {13, 14}}),
                         [](const ::testing::TestParamInfo<Placement>& row) {
                             return row.param.name;
                         });

// Records that bring their own counter values, out of order, the last one
// refused: the statement that stops at it leaves the counter to be written,
// as the highest of the counter and the ids stored, which is what statements
// of their own leave. A table's first record is stored alone: in the second
// case the counter is already above the ids that the batch stores.
TEST(BatchedAddsQueue, TheCounterIsWhatSingleStatementsLeaveWhateverTheIdsOrder) {
    using Records = std::vector<std::pair<int, const char*>>;
    const auto addAll = [](const Records& records, std::size_t batch) {
        DaoTestFolder folder;
        const auto file = folder.create("ContactsNew.MDB", "contacts_new");
        std::vector<long> refused;
        {
            auto db = dao::openClientDatabase(file);
            auto groups = db.OpenRecordset("ChatsGroup", dao::dbOpenTable);
            dao::InsertQueue queue(batch);
            for (const auto& [id, group] : records) {
                groups.AddNew();
                groups.Fields("ID") = id;
                groups.Fields("AccountName") = "a";
                groups.Fields("Group") = group;
                if (batch > 1) {
                    queue.take(groups);
                } else {
                    refused.push_back(dao::resumeNext([&] { groups.Update(1, false); }));
                }
            }
            queue.store(groups, [&](std::size_t record, const dao::DaoError& refusal) {
                refused.resize(record);
                refused.push_back(refusal.number());
            });
            db.Close();
        }
        refused.resize(records.size());
        return std::pair{sequences(file) + dumpDatabase(file), refused};
    };
    for (const auto& [records, counter] :
         {std::pair{Records{{5, "g5"}, {9, "g9"}, {7, "g7"}, {11, "g5"}}, "ChatsGroup=9"},
          std::pair{Records{{20, "g20"}, {5, "g5"}, {9, "g9"}, {7, "g7"}, {11, "g5"}},
                    "ChatsGroup=20"}}) {
        const auto single = addAll(records, 1);
        EXPECT_NE(single.first.find(counter), std::string::npos) << single.first;
        EXPECT_EQ(single.second.back(), dao::errDuplicateValue);
        EXPECT_EQ(addAll(records, 64), single) << counter;
    }
}

// The Master tables that are copied in batches (Account's copy needs each
// record's outcome and is never batched): profiles that the new file holds
// already and profiles with Null names, console keys with Null keys and
// labels too long.
TEST(BatchedAddsMaster, StoresAndReportsWhatOneRecordAtATimeDoes) {
    const DaoTestFolder master;
    std::string oldDdl = schemaText("master_old");
    oldDdl = replaced(oldDdl, "\"ProfileName\" TEXT(50) NOT NULL,\n  \"ServerProfileURL\"",
                      "\"ProfileName\" TEXT(50),\n  \"ServerProfileURL\"");
    oldDdl =
        replaced(oldDdl, "\"Key\" SHORT NOT NULL,\n  \"UserID\"", "\"Key\" SHORT,\n  \"UserID\"");
    master.createWithDdl("Master.MDB", oldDdl);
    master.create("MasterNew.MDB", "master_new");
    std::mt19937 random(1213);
    const auto pick = [&](int n) { return static_cast<int>(random() % n); };
    std::string sql = "INSERT INTO Account (AccountName) VALUES ('acc0');";
    for (int i = 0; i < 700; ++i) {
        const int hostile = pick(10);
        const std::string account = quoted("acc" + std::to_string(pick(8)));
        // The old file's key refuses duplicates of its own; the new file
        // holds some of its profiles already.
        sql += "INSERT OR IGNORE INTO Profile (AccountName, ProfileName) VALUES (" + account +
               ", " + (hostile == 0 ? "NULL" : quoted("p" + std::to_string(pick(40)))) + ");";
        sql += "INSERT INTO Console (AccountName, \"Key\", Label) VALUES (" + account + ", " +
               (hostile == 1 ? "NULL" : std::to_string(i)) + ", " +
               quoted(std::string(hostile == 2 ? 60 : 5, 'l')) + ");";
    }
    execIn(master / "Master.MDB", sql);
    std::string held;
    for (int i = 0; i < 60; ++i) {
        held += "INSERT OR IGNORE INTO Profile (AccountName, ProfileName) VALUES (" +
                quoted("acc" + std::to_string(pick(8))) + ", " +
                quoted("p" + std::to_string(pick(40))) + ");";
    }
    execIn(master / "MasterNew.MDB", held);

    const auto migrateMaster = [&](std::size_t batch) {
        return migrateCopy(master, "Master", nullptr, [&](const fs::path& app) {
            return kelvo::MasterMigration(app, std::nullopt, batch).run();
        });
    };
    const Outcome single = migrateMaster(1);
    for (const char* seen : {"3022", "3314", "3163"}) {
        EXPECT_NE(report(single).find(seen), std::string::npos) << seen << " in:\n"
                                                                << report(single);
    }
    for (std::size_t batch : {7, 64}) {
        EXPECT_EQ(migrateMaster(batch), single) << "batch of " << batch;
    }
}

}  // namespace
