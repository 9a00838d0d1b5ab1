// What both database migrations promise the commit phase: the new file takes
// the old name only when nothing of the user's is lost, by one rename, and a
// migration that fails, is killed or meets a new file of the wrong layout
// leaves both files as they were. Each test runs once per migration, from a
// descriptor of its files and of rows that exercise it.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "daotestfolder.h"
#include "migration/contactsmigration.h"
#include "migration/databasepair.h"
#include "migration/mastermigration.h"
#include "migration/tablecopy.h"
#include "migrationtestsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace migrationtest;

class DatabaseMigration;
using Step = std::function<void(DatabaseMigration&)>;

// A state of the files before the migration, whether the swap must still
// happen from it, and what else to look at when it did.
struct SwapCase {
    std::string name;
    Step prepare;
    bool swapped;
    Step checkSwapped = {};
    // The new file is itself what is damaged: its bytes must stay as they were.
    bool newFileDamaged = false;
};

// One of the two migrations: its files, and rows that it must carry.
struct Migration {
    std::string name;
    std::string oldFile;
    std::string newFile;
    std::string oldSchema;
    std::string newSchema;
    kelvo::MigrationResult (*run)(const fs::path&) noexcept;

    // The table without which an old file is not the client's.
    std::string mainTable;
    // Rows of mainTable in the old file, and what one field of them reads
    // once they are carried.
    std::vector<Record> oldRows;
    std::string carriedField;
    std::vector<std::string> carried;

    // A table that the client fills by the thousand, and the INSERT ... SELECT
    // that fills it from the numbers i of a recursive table n.
    std::string bulkTable;
    std::string bulkInsert;

    // Rows (and, for Master, chat log folders) beyond mainTable's, so that a
    // migration into the wrong file would have more than one table to write.
    Step fillOld;
    // A table and a field that the migration writes, which a new file of the
    // wrong layout lacks.
    std::string writtenTable;
    std::string writtenField;      // "Table.Field"
    std::string writtenFieldLine;  // its line in the new schema

    // Old files beyond those that both migrations share, from which the swap
    // would (or would not) lose data.
    std::vector<SwapCase> swapCases;
};

void PrintTo(const Migration* migration, std::ostream* out) { *out << migration->name; }

class DatabaseMigration : public ::testing::TestWithParam<const Migration*> {
  public:
    const Migration& m() const { return *GetParam(); }

    void SetUp() override {
        folder.create(m().oldFile, m().oldSchema);
        folder.create(m().newFile, m().newSchema);
    }
    // A fresh folder for the next case of a table of cases.
    void reset() {
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
        SetUp();
    }

    fs::path oldPath() const { return folder / m().oldFile; }
    fs::path newPath() const { return folder / m().newFile; }
    void replaceOld(const std::string& ddl) {
        fs::remove(oldPath());
        folder.createWithDdl(m().oldFile, ddl);
    }
    void replaceNew(const std::string& ddl) {
        fs::remove(newPath());
        folder.createWithDdl(m().newFile, ddl);
    }
    // `count` rows in the old file's bulk table.
    void addBulkRows(int count) const {
        auto db = openClientDatabase(oldPath());
        db.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(count) + ") " + m().bulkInsert);
        db.Close();
    }
    long recordCount(const fs::path& file, const std::string& table) const {
        auto db = openClientDatabase(file);
        return db.OpenRecordset(table).RecordCount();
    }
    bool migrate() const { return migrateAndCommit(m().run(folder.path())); }

    DaoTestFolder folder;
};

// Rows of `row` in `table` of the old file, large enough that their pages are
// the file's last ones; then those pages are damaged.
void damageTable(const DatabaseMigration& t, const std::string& table, Record row) {
    row["Options"] = std::string(400, 'o');
    addRecords(t.oldPath(), table, std::vector<Record>(300, row));
    damageLastPages(t.oldPath());
}

const Migration kMaster = {
    .name = "Master",
    .oldFile = "Master.MDB",
    .newFile = "MasterNew.MDB",
    .oldSchema = "master_old",
    .newSchema = "master_new",
    .run = kelvo::migrateMasterDatabase,
    .mainTable = "Account",
    .oldRows = {oldAccount("A", 1), oldAccount("B", 2)},
    .carriedField = "AccountName",
    .carried = {"A", "B"},
    .bulkTable = "SoftKey",
    .bulkInsert =
        "INSERT INTO SoftKey (AccountName, Key, Label1, ToolTip1) "
        "SELECT 'A', i % 100, 'key ' || i, printf('%.100c', 't') FROM n",
    .fillOld =
        [](DatabaseMigration& t) {
            addRecords(t.oldPath(), "Console", {{{"AccountName", "A"}, {"Key", 1}}});
            addRecords(t.oldPath(), "Settings", {{{"AccountName", "s"}, {"Password", "p"}}});
            makeFolder(t.folder.path() / "chat" / "logs" / "A", {{"a.log", "alpha"}});
        },
    .writtenTable = "SoftKey",
    .writtenField = "Settings.Password",
    .writtenFieldLine = "  \"Password\" TEXT(50),\n",
    .swapCases =
        {
            {"old file without an Account table",
             [](DatabaseMigration& t) {
                 t.replaceOld("CREATE TABLE \"Settings\" (\"AccountName\" TEXT(50));");
             },
             false},
            {"old file with a damaged Account table",
             [](DatabaseMigration& t) {
                 // Account names are unique: each row needs its own.
                 std::vector<Record> accounts;
                 for (int n = 0; n < 300; ++n) {
                     Record account = oldAccount("many" + std::to_string(n), n);
                     account["Options"] = std::string(400, 'o');
                     accounts.push_back(account);
                 }
                 addRecords(t.oldPath(), "Account", accounts);
                 damageLastPages(t.oldPath());
             },
             false},
            {"old file with a damaged Console table",
             [](DatabaseMigration& t) {
                 damageTable(t, "Console", {{"AccountName", "A"}, {"Key", 1}});
             },
             false},
            {"old file with a damaged SoftKey table",
             [](DatabaseMigration& t) {
                 damageTable(t, "SoftKey", {{"AccountName", "A"}, {"Key", 2}});
             },
             false},
        },
};

const Migration kContacts = {
    .name = "Contacts",
    .oldFile = "Contacts.MDB",
    .newFile = "ContactsNew.MDB",
    .oldSchema = "contacts_old",
    .newSchema = "contacts_new",
    .run = kelvo::migrateContactsDatabase,
    .mainTable = "Contacts",
    .oldRows = {{{"AccountName", "A"}, {"Prefix", "9"}, {"Phone", "42"}}},
    .carriedField = "DialNumber",
    .carried = {"942"},
    .bulkTable = "Chats",
    .bulkInsert =
        "INSERT INTO Chats (AccountName, Phone, Name, LastMessage) "
        "SELECT 'A', '555' || i, 'chat ' || i, printf('%.100c', 'm') FROM n",
    .fillOld =
        [](DatabaseMigration& t) {
            addRecords(t.oldPath(), "Chats", {{{"AccountName", "A"}, {"LastMessage", "hi"}}});
            addRecords(t.oldPath(), "Presences", {{{"AccountName", "A"}, {"Presence", "Away"}}});
        },
    .writtenTable = "ContactsCategory",
    .writtenField = "Presences.dndstate",
    .writtenFieldLine = "  \"dndstate\" YESNO DEFAULT 0,\n",
    .swapCases =
        {
            {"old file without a Contacts table",
             [](DatabaseMigration& t) {
                 t.replaceOld("CREATE TABLE \"Chats\" (\"AccountName\" TEXT(50));");
             },
             false},
            {"old file with a damaged Contacts table",
             [](DatabaseMigration& t) {
                 damageTable(t, "Contacts", {{"AccountName", "A"}});
             },
             false},
            {"old file with a damaged Chats table",
             [](DatabaseMigration& t) {
                 const Record chat = {{"AccountName", "A"}, {"LastMessage", std::string(400, 'm')}};
                 addRecords(t.oldPath(), "Chats", std::vector<Record>(300, chat));
                 damageLastPages(t.oldPath());
             },
             false},
            // An older layout without Chats loses nothing: the rest is carried.
            {"old file without a Chats table",
             [](DatabaseMigration& t) {
                 t.replaceOld(withoutTable(schemaText("contacts_old"), "Chats"));
                 addRecords(t.oldPath(), "Contacts", {{{"AccountName", "held"}}});
                 addRecords(t.oldPath(), "Presences",
                            {{{"AccountName", "A"}, {"Presence", "Away"}}});
             },
             true,
             [](DatabaseMigration& t) {
                 EXPECT_EQ(column(readRecords(t.oldPath(), "Presences"), "Presence"),
                           std::vector<std::string>{"Away"});
             }},
        },
};

// Nothing is swapped when that could lose the user's data; a missing old file
// has nothing to lose.
TEST_P(DatabaseMigration, TheSwapHappensOnlyWhenItLosesNothing) {
    std::vector<SwapCase> cases = {
        {"damaged old file", [](DatabaseMigration& t) { writeGarbage(t.oldPath()); }, false},
        {"old file of another password",
         [](DatabaseMigration& t) {
             fs::remove(t.oldPath());
             dao::createDatabaseFromSchema(
                 t.oldPath(), fs::path(KELVO_SCHEMA_DIR) / (t.m().oldSchema + ".sql"), "another");
         },
         false},
        {"damaged new file",
         [](DatabaseMigration& t) { writeGarbage(t.newPath()); },
         false,
         {},
         true},
        {"missing new file", [](DatabaseMigration& t) { fs::remove(t.newPath()); }, false},
        {"missing old file", [](DatabaseMigration& t) { fs::remove(t.oldPath()); }, true,
         [](DatabaseMigration& t) {
             EXPECT_EQ(column(readRecords(t.oldPath(), t.m().mainTable), "AccountName"),
                       std::vector<std::string>{"held"});
         }},
    };
    cases.insert(cases.end(), m().swapCases.begin(), m().swapCases.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        addRecords(newPath(), m().mainTable, {{{"AccountName", "held"}}});
        addRecords(oldPath(), m().mainTable, m().oldRows);
        c.prepare(*this);
        const bool hadOld = fs::exists(oldPath());
        const bool hadNew = fs::exists(newPath());
        const std::string oldBytes = readFileOrEmpty(oldPath());
        const std::string newBytes = readFileOrEmpty(newPath());

        EXPECT_EQ(migrate(), c.swapped);

        if (c.swapped) {
            EXPECT_FALSE(fs::exists(newPath()));
            const auto carried = column(readRecords(oldPath(), m().mainTable), "AccountName");
            ASSERT_FALSE(carried.empty());
            EXPECT_EQ(carried.front(), "held") << "the new file's own rows come first";
            if (c.checkSwapped) c.checkSwapped(*this);
            continue;
        }
        EXPECT_EQ(fs::exists(oldPath()), hadOld);
        EXPECT_TRUE(readFileOrEmpty(oldPath()) == oldBytes) << m().oldFile << " changed";
        EXPECT_EQ(fs::exists(newPath()), hadNew);
        if (c.newFileDamaged) {
            EXPECT_TRUE(readFileOrEmpty(newPath()) == newBytes) << m().newFile << " changed";
        } else if (hadNew && fs::exists(newPath())) {
            const auto held = column(readRecords(newPath(), m().mainTable), "AccountName");
            ASSERT_FALSE(held.empty());
            EXPECT_EQ(held.front(), "held");
        }
    }
}

// The old name gets the new file by one rename over it: the very file that
// was the new one, never a moment without the old name, and nothing else
// left in the folder.
TEST_P(DatabaseMigration, TheNewFileTakesTheOldNameByOneRenameOverIt) {
    addRecords(oldPath(), m().mainTable, m().oldRows);
    const ino_t newFile = inodeOf(newPath());
    DeleteWatch deletes(folder.path());

    ASSERT_TRUE(migrate());

    EXPECT_EQ(inodeOf(oldPath()), newFile);
    for (const auto& name : deletes.deletedNames()) EXPECT_NE(name, m().oldFile);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{m().oldFile})
        << "no " << m().newFile << ", no journal";
    EXPECT_EQ(column(readRecords(oldPath(), m().mainTable), m().carriedField), m().carried);
}

// The new file's commit fails (it may not grow): swapping would put an
// unmigrated file over the user's data.
TEST_P(DatabaseMigration, ACommitThatFailsSwapsNothing) {
    addRecords(oldPath(), m().mainTable, m().oldRows);
    addBulkRows(2000);
    const std::string oldBytes = readFile(oldPath());
    const std::string newContent = dumpDatabase(newPath());
    const auto newSize = fs::file_size(newPath());

    EXPECT_EQ(migrateWithFileSizeLimit(newSize + 64 * 1024, [&] { return migrate(); }), 0);

    EXPECT_TRUE(readFile(oldPath()) == oldBytes) << m().oldFile << " changed";
    ASSERT_TRUE(fs::exists(newPath()));
    EXPECT_EQ(dumpDatabase(newPath()), newContent);
}

// The new file's writes become durable only when it is closed: a kill
// half-way leaves both files as they were, and the next run carries all.
TEST_P(DatabaseMigration, AKillDuringTheMigrationLeavesBothFilesWhole) {
    addRecords(oldPath(), m().mainTable, m().oldRows);
    addBulkRows(30000);
    const std::string oldBytes = readFile(oldPath());
    const std::string newContent = dumpDatabase(newPath());

    ASSERT_TRUE(killOnceWriting(folder / (m().newFile + "-journal"), [&] { return migrate(); }))
        << "the migration finished before it could be killed";

    EXPECT_TRUE(readFile(oldPath()) == oldBytes) << m().oldFile << " changed";
    EXPECT_EQ(dumpDatabase(newPath()), newContent) << m().newFile << " kept half a migration";

    ASSERT_TRUE(migrate());
    EXPECT_EQ(recordCount(oldPath(), m().mainTable), static_cast<long>(m().oldRows.size()));
    EXPECT_EQ(recordCount(oldPath(), m().bulkTable), 30000);
}

// A downloaded file that lacks a table or a field that the migration writes
// is not the new layout: nothing is copied into it, and neither the old file
// nor anything else in the folder (the chat log folders) is touched.
TEST_P(DatabaseMigration, ANewFileWithoutEveryWrittenTableAndFieldReceivesNothing) {
    struct Case {
        std::string name;
        std::string ddl;
    };
    const Case cases[] = {
        {"a database without tables", "PRAGMA user_version = 1;"},
        {"the old layout", schemaText(m().oldSchema)},
        {"the new layout without " + m().writtenTable,
         withoutTable(schemaText(m().newSchema), m().writtenTable)},
        {"the new layout without " + m().writtenField,
         replaced(schemaText(m().newSchema), m().writtenFieldLine, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        replaceNew(c.ddl);
        addRecords(oldPath(), m().mainTable, m().oldRows);
        m().fillOld(*this);
        auto othersBefore = folderTree(folder.path());
        othersBefore.erase(m().oldFile);
        othersBefore.erase(m().newFile);
        const std::string oldBytes = readFile(oldPath());
        const std::string newBytes = readFile(newPath());
        ASSERT_FALSE(newBytes.empty());

        const auto result = m().run(folder.path());

        EXPECT_FALSE(result.ready);
        EXPECT_TRUE(result.folderMoves.empty());
        EXPECT_FALSE(migrateAndCommit(result));
        EXPECT_TRUE(readFile(newPath()) == newBytes) << m().newFile << " changed";
        EXPECT_TRUE(readFile(oldPath()) == oldBytes) << m().oldFile << " changed";
        auto othersAfter = folderTree(folder.path());
        othersAfter.erase(m().oldFile);
        othersAfter.erase(m().newFile);
        EXPECT_EQ(othersAfter, othersBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, DatabaseMigration, ::testing::Values(&kMaster, &kContacts),
                         [](const ::testing::TestParamInfo<const Migration*>& row) {
                             return row.param->name;
                         });

// An exception that leaves a table copy half-way (as running out of memory
// outside a statement does) leaves the new file without the rows copied
// before it: only closing the files at the migration's end commits them.
TEST(MigrationCutShort, TheNewFileKeepsNoneOfTheRowsCopiedBeforeAnException) {
    DaoTestFolder folder;
    const auto oldFile = folder.create("Contacts.MDB", "contacts_old");
    const auto newFile = folder.create("ContactsNew.MDB", "contacts_new");
    addRecords(oldFile, "Contacts",
               {{{"AccountName", "a"}}, {{"AccountName", "b"}}, {{"AccountName", "c"}}});
    const std::string oldBefore = dumpDatabase(oldFile);
    const std::string newBefore = dumpDatabase(newFile);

    const auto cutShort = [&] {
        kelvo::DatabasePair files(oldFile.parent_path(), "Contacts.MDB", "ContactsNew.MDB");
        files.batchAdds(1);  // each record is written before the next one is begun
        files.openBoth();
        files.migrate({{"Contacts", [](kelvo::TableCopy& copy) {
                            if (copy.stats().added == 2) throw std::runtime_error("cut short");
                            copy.field("AccountName");
                        }}});
    };
    EXPECT_THROW(cutShort(), std::runtime_error);

    EXPECT_EQ(dumpDatabase(newFile), newBefore);
    EXPECT_EQ(dumpDatabase(oldFile), oldBefore);
    EXPECT_FALSE(fs::exists(dao::journalOf(newFile)));
}

}  // namespace
