// The Master database migration, on files made from the client's schemas.
#include "migration/mastermigration.h"

#include <gtest/gtest.h>

#include <optional>
#include <system_error>

#include "base/fileidentity.h"
#include "daotestfolder.h"
#include "migrationtestsupport.h"
#include "tests/support/child.h"
#include "update/commit/databaseswap.h"
#include "update/commit/fileinstall.h"
#include "update/commit/installplan.h"

namespace {

namespace fs = std::filesystem;
using dao::Variant;
using namespace migrationtest;

// The Account fields carried under their own names; PhonebookURL becomes
// PhonebookInternalURL.
const std::vector<std::string> kAccountFields = {
    "AccountName",    "AccountEnabled",   "Extension",       "UserName",      "DisplayName",
    "Domain",         "PresenceState",    "Channels",        "LoginPassword", "VMCode",
    "DialTimeOut",    "ChatNIK",          "NikColor",        "ContactsColor", "DateColor",
    "ReadDateColor",  "DateTimeFontSize", "MessageFontSize", "ShowHistory",   "ShowCDRHistory",
    "ChatbookURL",    "PauseURL",         "DialerURL",       "ProfileName",   "Skin",
    "LastDialNumber", "CmdOnIncoming",    "CmdOnOutgoing",   "Options"};

// These SoftKey fields are carried under the same names. This table has no renames and no defaults
// to check.
const std::vector<std::string> kSoftKeyFields = {
    "AccountName",      "ProfileName", "Key",      "KeyType",
    "KeyValue1",        "KeyValue2",   "Label1",   "Label2",
    "ToolTipTitle",     "ToolTip1",    "ToolTip2", "SoftKeyColorButton",
    "SoftKeyColorFont", "State",       "Options"};

// Only the permission bits are kept, so the result compares directly with octal modes such as
// 0600.
unsigned modeOf(const fs::path& file) {
    return static_cast<unsigned>(fs::status(file).permissions() & fs::perms::mask);
}

// Each test starts with Master.MDB made from the master_old schema and MasterNew.MDB made from
// master_new, in a fresh folder.
class MasterMigrationTest : public ::testing::Test {
  public:
    void SetUp() override {
        folder.create("Master.MDB", "master_old");
        folder.create("MasterNew.MDB", "master_new");
    }

    fs::path master() const { return folder / "Master.MDB"; }
    fs::path masterNew() const { return folder / "MasterNew.MDB"; }
    fs::path chat() const { return folder / "chat"; }
    // This is where the old per-account log folders live. The commit moves an account's folder
    // from here to chat/<account>.
    fs::path logs() const { return folder.path() / "chat" / "logs"; }

    // A fresh folder for the next case of a table of cases.
    void reset() {
        // Everything goes, including chat, log folders and any journal of the last case. SetUp
        // then remakes both databases, so looped cases never see each other's rows or folders.
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
        SetUp();
    }
    // The file is removed first, so createWithDdl builds it anew from the given layout rather than
    // from the stock schema.
    void replaceOld(const std::string& ddl) {
        fs::remove(master());
        folder.createWithDdl("Master.MDB", ddl);
    }
    void replaceNew(const std::string& ddl) {
        fs::remove(masterNew());
        folder.createWithDdl("MasterNew.MDB", ddl);
    }
    // The migration and its commit both run. Only when this returns true do the tests read
    // Master.MDB, which by then is the migrated file.
    bool migrate() const { return migrateAndCommit(kelvo::migrateMasterDatabase(folder.path())); }

    DaoTestFolder folder;
};

// Old rows come after the rows that the new table already holds, in order,
// with every field of the table's list; fields that the list does not name
// keep the new table's defaults.
TEST_F(MasterMigrationTest, OldRowsComeInOrderAfterTheNewTablesRowsWithEveryListedField) {
    // Every field differs from row to row (n is 1 to 3), so a value copied from the wrong row or
    // into the wrong field fails.
    std::vector<Record> softKeys;
    for (int n = 1; n <= 3; ++n) {
        const std::string s = std::to_string(n);
        softKeys.push_back({{"AccountName", "A" + s},
                            {"ProfileName", "P" + s},
                            {"Key", n},
                            {"KeyType", n + 1},
                            {"KeyValue1", "v1-" + s},
                            {"KeyValue2", "v2-" + s},
                            {"Label1", "l1-" + s},
                            {"Label2", "l2-" + s},
                            {"ToolTipTitle", "tt-" + s},
                            {"ToolTip1", "t1-" + s},
                            {"ToolTip2", "t2-" + s},
                            {"SoftKeyColorButton", 100 + n},
                            {"SoftKeyColorFont", 200 + n},
                            {"State", n + 2},
                            {"Options", "o-" + s}});
    }
    struct Case {
        const char* table;
        Record held;  // the new table's row
        std::vector<Record> old;
        // This refers to a global list, which outlives the cases array.
        const std::vector<std::string>& fields;      // carried under their own names
        std::map<std::string, std::string> renamed;  // old name to new name
        Record defaults;
    };
    // For Account, PhonebookURL must arrive as PhonebookInternalURL, and three fields outside the
    // list must show the new table's defaults. SoftKey has neither renames nor defaults.
    const Case cases[] = {
        {"Account",
         {{"AccountName", "existing"}, {"Extension", "999"}},
         {oldAccount("A", 1), oldAccount("B", 2)},
         kAccountFields,
         {{"PhonebookURL", "PhonebookInternalURL"}},
         {{"PhonebookExternalURL", ""}, {"AutoAnswer", false}, {"RingTone", "default.wav"}}},
        {"SoftKey", {{"AccountName", "held"}, {"Key", 9}}, softKeys, kSoftKeyFields, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        reset();
        // The held row is in the new file before the migration, so it must be row 0 afterwards.
        addRecords(masterNew(), c.table, {c.held});
        addRecords(master(), c.table, c.old);

        ASSERT_TRUE(migrate());

        const auto rows = readRecords(master(), c.table);
        // One more row than the old table: no old row was dropped and the held row was kept.
        ASSERT_EQ(rows.size(), c.old.size() + 1);
        for (const auto& [field, value] : c.held) EXPECT_EQ(rows[0].at(field), value) << field;
        for (std::size_t i = 0; i < c.old.size(); ++i) {
            SCOPED_TRACE("old row " + std::to_string(i));
            const Record& old = c.old[i];
            // The old rows start at index 1, behind the held row, in their old order.
            const Record& row = rows[i + 1];
            for (const auto& field : c.fields) EXPECT_EQ(row.at(field), old.at(field)) << field;
            for (const auto& [from, to] : c.renamed) EXPECT_EQ(row.at(to), old.at(from)) << to;
            for (const auto& [field, value] : c.defaults) EXPECT_EQ(row.at(field), value) << field;
        }
    }
}

TEST_F(MasterMigrationTest, NullsStayNullEvenWhereTheNewFieldHasADefault) {
    Record nulls;
    // Every listed field and PhonebookURL are Null. AccountName and AccountEnabled are set because
    // the old layout declares them NOT NULL.
    for (const auto& field : kAccountFields) nulls[field] = Variant();
    nulls["PhonebookURL"] = Variant();
    nulls["AccountName"] = "A";
    nulls["AccountEnabled"] = true;
    addRecords(master(), "Account", {nulls});

    ASSERT_TRUE(migrate());

    const auto rows = readRecords(master(), "Account");
    ASSERT_EQ(rows.size(), 1u);
    for (const auto& field : kAccountFields) EXPECT_EQ(rows[0].at(field), nulls.at(field)) << field;
    // The renamed field gets the Null too, not a value of its own.
    EXPECT_TRUE(rows[0].at("PhonebookInternalURL").isNull());
    EXPECT_TRUE(rows[0].at("Channels").isNull()) << "the default 2 would show a field not copied";
}

// An old row with a Null where the new layout refuses Null still comes: that
// field keeps the new table's default and the row's other fields are carried.
TEST_F(MasterMigrationTest, AnOldNullThatTheNewFieldRefusesGivesItsDefault) {
    struct Case {
        const char* name;
        std::string oldDdl;
        std::string newDdl;
        const char* table;
        Record old;
        const char* field;
        Variant expected;
    };
    // The first case loosens the old AccountEnabled so it can hold Null, while the new layout
    // keeps it NOT NULL DEFAULT 1, hence true. The second makes the new Console.Type NOT NULL
    // DEFAULT 3, hence 3.
    const Case cases[] = {
        {"Account.AccountEnabled, Null in an older file",
         replaced(schemaText("master_old"), "\"AccountEnabled\" YESNO NOT NULL DEFAULT 1,",
                  "\"AccountEnabled\" YESNO,"),
         schemaText("master_new"),
         "Account",
         {{"AccountName", "A"}, {"AccountEnabled", Variant()}, {"Extension", "101"}},
         "AccountEnabled",
         true},
        {"Console.Type, required by the new layout",
         schemaText("master_old"),
         replaced(schemaText("master_new"), "\"Type\" SHORT DEFAULT 0,",
                  "\"Type\" SHORT NOT NULL DEFAULT 3,"),
         "Console",
         {{"AccountName", "A"}, {"Key", 1}, {"Type", Variant()}, {"Label", "Desk"}},
         "Type",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Both files are replaced, since each case changes one of the two layouts.
        replaceOld(c.oldDdl);
        replaceNew(c.newDdl);
        addRecords(master(), c.table, {c.old});

        ASSERT_TRUE(migrate());

        const auto rows = readRecords(master(), c.table);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at(c.field), c.expected);
        // Only the field that refused Null differs. Every other field of the row comes across
        // unchanged.
        for (const auto& [field, value] : c.old) {
            if (field != c.field) {
                EXPECT_EQ(rows[0].at(field), value) << field;
            }
        }
    }
}

// An old table of an older layout that lacks a field still gives every row;
// the new field keeps its default.
TEST_F(MasterMigrationTest, AnOldTableWithoutAFieldStillGivesEveryRow) {
    // These rows drop Options to match the Account layout of the first case below, which has no
    // such field.
    Record a = oldAccount("A", 1);
    Record b = oldAccount("B", 2);
    a.erase("Options");
    b.erase("Options");
    struct Case {
        const char* table;
        std::string oldDdl;
        std::vector<Record> old;
        std::map<std::string, std::string> renamed;  // old name to new name
        Record defaults;
    };
    // In the Account case Options is the last field, so the field before it loses its comma too.
    // The new Options then holds Null. The Console case drops BlindTransfer, which must arrive as
    // false, with Monitor true.
    const Case cases[] = {
        {"Account",
         replaced(schemaText("master_old"),
                  "\"CmdOnOutgoing\" TEXT(255),\n  \"Options\" LONGTEXT\n);",
                  "\"CmdOnOutgoing\" TEXT(255)\n);"),
         {a, b},
         {{"PhonebookURL", "PhonebookInternalURL"}},
         {{"Options", Variant()}}},
        {"Console",
         replaced(schemaText("master_old"), "  \"BlindTransfer\" YESNO DEFAULT 0,\n", ""),
         {{{"AccountName", "A"},
           {"Key", 1},
           {"UserID", "u1"},
           {"Type", 2},
           {"Label", "Desk"},
           {"ToolTip", "Front desk"},
           {"Options", "o1"}},
          {{"AccountName", "B"},
           {"Key", 2},
           {"UserID", "u2"},
           {"Type", 3},
           {"Label", "Door"},
           {"ToolTip", "Back door"},
           {"Options", "o2"}}},
         {},
         {{"BlindTransfer", false}, {"Monitor", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        reset();
        replaceOld(c.oldDdl);
        addRecords(master(), c.table, c.old);

        ASSERT_TRUE(migrate());

        const auto rows = readRecords(master(), c.table);
        // Every old row arrives; none is refused for the missing field.
        ASSERT_EQ(rows.size(), c.old.size());
        for (std::size_t i = 0; i < c.old.size(); ++i) {
            for (const auto& [field, value] : c.old[i]) {
                const auto renamed = c.renamed.find(field);
                // Renamed fields are looked up under their new names. Every other field is looked
                // up under its own name.
                const std::string& name = renamed == c.renamed.end() ? field : renamed->second;
                EXPECT_EQ(rows[i].at(name), value) << name;
            }
            for (const auto& [field, value] : c.defaults)
                EXPECT_EQ(rows[i].at(field), value) << field;
        }
    }
}

// A run that stopped after the Master swap leaves Master.MDB in the new
// layout; the next run must not drop the phone book address.
TEST_F(MasterMigrationTest, AnOldFileInTheNewLayoutKeepsPhonebookInternalURL) {
    // The old file is swapped for one in the new layout, as a run that stopped after the swap
    // would leave it. It has PhonebookInternalURL and no PhonebookURL.
    fs::remove(master());
    folder.create("Master.MDB", "master_new");
    addRecords(master(), "Account",
               {{{"AccountName", "A"}, {"PhonebookInternalURL", "https://pb.example/A"}}});

    ASSERT_TRUE(migrate());

    const auto rows = readRecords(master(), "Account");
    ASSERT_EQ(rows.size(), 1u);
    // The address survives, although the old file has no PhonebookURL for it to come from.
    EXPECT_EQ(rows[0].at("PhonebookInternalURL"), Variant("https://pb.example/A"));
}

TEST_F(MasterMigrationTest, AnEmptyOldAccountTableAddsNoCausesAndTheRestStillHappens) {
    addRecords(master(), "Console", {{{"AccountName", "A"}, {"Key", 1}, {"Label", "Reception"}}});
    // An empty chat/logs folder is made. It is removed although no account folder moved.
    makeFolder(logs());

    ASSERT_TRUE(migrate());

    EXPECT_TRUE(readRecords(master(), "Account").empty());
    EXPECT_TRUE(readRecords(master(), "FinalProfileCause").empty());
    EXPECT_EQ(column(readRecords(master(), "Console"), "Label"),
              std::vector<std::string>{"Reception"});
    EXPECT_FALSE(fs::exists(logs())) << "the clean-up still runs";
    EXPECT_TRUE(fs::is_directory(chat()));
}

TEST_F(MasterMigrationTest, CausesAreSeededPerAccountOnlyIntoAnEmptyTable) {
    // In the first pass the new FinalProfileCause table is empty and gets causes seeded. In the
    // second it holds one row and gets nothing added.
    for (const bool heldARow : {false, true}) {
        SCOPED_TRACE(heldARow ? "the new table held a row" : "the new table was empty");
        reset();
        addRecords(master(), "Account", {oldAccount("A", 1), oldAccount("B", 2)});
        const Record held = {{"AccountName", "Z"},
                             {"ProfileName", "Own"},
                             {"FinalDescription", "Held"},
                             {"Default", true}};
        if (heldARow) addRecords(masterNew(), "FinalProfileCause", {held});

        ASSERT_TRUE(migrate());

        const auto rows = readRecords(master(), "FinalProfileCause");
        if (heldARow) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].at("FinalDescription"), Variant("Held"));
            // The held row is the only one: no causes were added for A or B.
            continue;
        }
        // Six rows: two accounts times three causes. Each account's first cause is its default
        // one.
        ASSERT_EQ(rows.size(), 6u);
        EXPECT_EQ(column(rows, "AccountName"),
                  (std::vector<std::string>{"A", "A", "A", "B", "B", "B"}));
        EXPECT_EQ(column(rows, "ProfileName"), std::vector<std::string>(6, "Default"));
        EXPECT_EQ(column(rows, "Default"),
                  (std::vector<std::string>{"True", "False", "False", "True", "False", "False"}));
        EXPECT_EQ(column(rows, "FinalDescription"),
                  (std::vector<std::string>{"Answer Call", "Drop Call", "Call Later", "Answer Call",
                                            "Drop Call", "Call Later"}));
        EXPECT_EQ(column(rows, "FinalType"),
                  (std::vector<std::string>{"1.- Positive Final", "2.- Negative Final",
                                            "3.- Call Later", "1.- Positive Final",
                                            "2.- Negative Final", "3.- Call Later"}));
        EXPECT_EQ(column(rows, "Color"), std::vector<std::string>(6, "0"));
    }
}

// The new Account table already holds "A" under its unique index: the old A
// is refused, B still comes, and A's causes still come. A's log folder stays
// in chat/logs: it is not the folder of the account that the new file holds.
TEST_F(MasterMigrationTest, ARefusedAccountIsSkippedButItsCausesStillCome) {
    // The new file already holds A, with Extension 999.
    addRecords(masterNew(), "Account", {{{"AccountName", "A"}, {"Extension", "999"}}});
    addRecords(master(), "Account", {oldAccount("A", 1), oldAccount("B", 2)});
    makeFolder(logs() / "A", {{"a.log", "alpha"}});
    makeFolder(logs() / "B", {{"b.log", "beta"}});

    ASSERT_TRUE(migrate());

    const auto accounts = readRecords(master(), "Account");
    // A appears once, with the new file's Extension. B is carried with its own.
    EXPECT_EQ(column(accounts, "AccountName"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(column(accounts, "Extension"), (std::vector<std::string>{"999", "102"}));
    // A's causes are added although its old record was refused.
    EXPECT_EQ(column(readRecords(master(), "FinalProfileCause"), "AccountName"),
              (std::vector<std::string>{"A", "A", "A", "B", "B", "B"}));
    EXPECT_EQ(readFile(logs() / "A" / "a.log"), "alpha");
    EXPECT_FALSE(fs::exists(chat() / "A"));
    EXPECT_EQ(readFile(chat() / "B" / "b.log"), "beta");
}

// The migration moves nothing itself: it lists the log folders of the
// accounts that the new Account table stored, and the commit moves them.
TEST_F(MasterMigrationTest, TheMigrationListsTheFolderMovesThatTheCommitMakes) {
    // A is already in the new file, so only the old B and C are stored.
    addRecords(masterNew(), "Account", {{{"AccountName", "A"}}});
    addRecords(master(), "Account", {oldAccount("A", 1), oldAccount("B", 2), oldAccount("C", 3)});
    makeFolder(logs() / "A", {{"a.log", "alpha"}});
    makeFolder(logs() / "B", {{"b.log", "beta"}});
    makeFolder(logs() / "C", {{"c.log", "gamma"}});
    // This snapshot proves that the migration alone moved no folder.
    const auto before = folderTree(chat());

    // This calls the migration without the commit, so the result can be inspected before anything
    // moves.
    const auto result = kelvo::migrateMasterDatabase(folder.path());

    ASSERT_TRUE(result.ready);
    EXPECT_EQ(result.oldFile, master());
    EXPECT_EQ(result.newFile, masterNew());
    std::vector<std::pair<fs::path, fs::path>> moves;
    for (const auto& move : result.folderMoves) moves.emplace_back(move.source, move.destination);
    // The moves are listed only for B and C, the accounts the new table stored from the old file,
    // each from chat/logs to chat.
    EXPECT_EQ(moves, (std::vector<std::pair<fs::path, fs::path>>{{logs() / "B", chat() / "B"},
                                                                 {logs() / "C", chat() / "C"}}));
    // The commit removes this folder only once it is empty. Here it stays, because A's folder is
    // not moved.
    EXPECT_EQ(result.emptiedFolder, logs());
    EXPECT_EQ(folderTree(chat()), before) << "the migration itself moved a folder";

    ASSERT_TRUE(migrateAndCommit(result));
    EXPECT_EQ(folderTree(chat()), (std::map<std::string, std::string>{{"B", "<folder>"},
                                                                      {"B/b.log", "beta"},
                                                                      {"C", "<folder>"},
                                                                      {"C/c.log", "gamma"},
                                                                      {"logs", "<folder>"},
                                                                      {"logs/A", "<folder>"},
                                                                      {"logs/A/a.log", "alpha"}}));
}

// A nested folder, a read-only file and a folder without write permission must all move with their
// content unchanged.
TEST_F(MasterMigrationTest, EachAccountsLogFolderMovesWithItsWholeContent) {
    addRecords(master(), "Account", {oldAccount("A", 1), oldAccount("B", 2)});
    makeFolder(logs() / "A", {{"2026-01.log", "january"}, {"old/2025-12.log", "december"}});
    makeFolder(logs() / "B", {{"locked.log", "read-only"}});
    fs::permissions(logs() / "B" / "locked.log", fs::perms::owner_read);
    fs::permissions(logs() / "A" / "old", fs::perms::owner_read | fs::perms::owner_exec);
    const auto a = folderTree(logs() / "A");
    const auto b = folderTree(logs() / "B");

    ASSERT_TRUE(migrate());

    EXPECT_EQ(folderTree(chat() / "A"), a);
    EXPECT_EQ(folderTree(chat() / "B"), b);
    // chat/logs is removed once both moves have emptied it.
    EXPECT_FALSE(fs::exists(logs())) << "chat/logs was empty after the moves";
}

TEST_F(MasterMigrationTest, FoldersThatWereNotMovedStayInChatLogsWithTheirContent) {
    addRecords(master(), "Account", {oldAccount("A", 1), oldAccount("B", 2), oldAccount("C", 3)});
    makeFolder(logs() / "A", {{"a.log", "alpha"}});
    makeFolder(logs() / "B", {{"b.log", "old beta"}});
    // chat/B already exists with other content. The old B folder is not merged into it and stays
    // in chat/logs.
    makeFolder(chat() / "B", {{"b.log", "new beta"}});
    // This folder belongs to no account, so it stays where it is.
    makeFolder(logs() / "orphan", {{"x.log", "nobody's"}});

    ASSERT_TRUE(migrate());

    EXPECT_EQ(readFile(chat() / "A" / "a.log"), "alpha");
    EXPECT_EQ(folderTree(chat() / "B"),
              (std::map<std::string, std::string>{{"b.log", "new beta"}}));
    EXPECT_EQ(folderTree(logs()),
              (std::map<std::string, std::string>{{"B", "<folder>"},
                                                  {"B/b.log", "old beta"},
                                                  {"orphan", "<folder>"},
                                                  {"orphan/x.log", "nobody's"}}));
    // C had no log folder, so no chat/C is made for it.
    EXPECT_FALSE(fs::exists(chat() / "C"));
}

// Without a chat/logs folder of its own (none, or only a link to elsewhere)
// nothing is moved or deleted.
TEST_F(MasterMigrationTest, WithoutARealChatLogFolderNothingIsMovedOrDeleted) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "chat/logs is a link" : "no chat/logs");
        reset();
        addRecords(master(), "Account", {oldAccount("A", 1)});
        makeFolder(chat());
        if (linked) {
            makeFolder(folder / "elsewhere" / "A", {{"a.log", "outside"}});
            // chat/logs is a link to a folder outside chat. The migration must neither move nor
            // delete through it, so "elsewhere" stays as it was.
            fs::create_directory_symlink(folder / "elsewhere", logs());
        }
        const auto before = folderTree(chat());
        const auto outside = folderTree(folder / "elsewhere");

        ASSERT_TRUE(migrate());

        EXPECT_EQ(folderTree(chat()), before);
        EXPECT_EQ(folderTree(folder / "elsewhere"), outside);
    }
}

// An AccountName that is not one plain folder name is never joined into a
// path; every such folder stays, and nothing outside chat is touched.
TEST_F(MasterMigrationTest, AccountNamesThatAreNoPlainFolderNameMoveNothing) {
    // AccountName may be Null in this old layout, so a Null name reaches the migration.
    replaceOld(replaced(schemaText("master_old"),
                        "\"AccountName\" TEXT(50) NOT NULL,\n  \"AccountEnabled\"",
                        "\"AccountName\" TEXT(50),\n  \"AccountEnabled\""));
    // These are Null, empty, dot names, names with a slash or a backslash, a name holding a NUL
    // byte whose text before it is "x", and one plain name, "ok".
    const std::vector<Variant> names = {Variant(),
                                        Variant(""),
                                        Variant("."),
                                        Variant(".."),
                                        Variant("../escape"),
                                        Variant("a/b"),
                                        Variant("a\\b"),
                                        Variant(std::string("x\0y", 3)),
                                        Variant("ok")};
    std::vector<Record> accounts;
    for (const auto& name : names) accounts.push_back({{"AccountName", name}});
    addRecords(master(), "Account", accounts);
    // Decoy folders match what each bad name would reach if joined into a path. chat/escape and
    // chat/a could be hit from outside chat/logs.
    makeFolder(logs() / "a" / "b", {{"ab.log", "ab"}});
    makeFolder(logs() / "a\\b", {{"backslash.log", "bs"}});
    makeFolder(logs() / "x", {{"x.log", "x"}});
    makeFolder(logs() / "ok", {{"ok.log", "fine"}});
    makeFolder(chat() / "escape", {{"e.log", "stays in chat"}});
    makeFolder(chat() / "a");
    // The expected tree is the current one without chat/logs/ok and without any path holding
    // ".MDB", then with chat/ok added. Only the "ok" folder moves.
    auto expected = folderTree(folder.path());
    for (auto it = expected.begin(); it != expected.end();) {
        // rfind with position 0 is a prefix test: it matches chat/logs/ok and everything under it.
        it = it->first.rfind("chat/logs/ok", 0) == 0 || it->first.find(".MDB") != std::string::npos
                 ? expected.erase(it)
                 : std::next(it);
    }
    expected["chat/ok"] = "<folder>";
    expected["chat/ok/ok.log"] = "fine";

    ASSERT_TRUE(migrate());

    auto after = folderTree(folder.path());
    // Only Master.MDB is removed from the result, so no other ".MDB" file, such as MasterNew.MDB,
    // may remain after the commit.
    after.erase("Master.MDB");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(readRecords(master(), "Account").size(), names.size() - 1) << "only Null is refused";
}

TEST_F(MasterMigrationTest, SettingsCarriesTheFirstOldRecordIntoTheFirstNewOne) {
    // Language and SchemaVersion are absent from the old records, so their new values must survive
    // the carry.
    const Record newRecord = {{"AccountName", "n"}, {"Password", "np"}, {"LastPauseCause", "nc"},
                              {"Options", "no"},    {"Language", "fr"}, {"SchemaVersion", 7}};
    const Record first = {
        {"AccountName", "a1"}, {"Password", "p1"}, {"LastPauseCause", "c1"}, {"Options", "o1"}};
    const Record second = {
        {"AccountName", "a2"}, {"Password", "p2"}, {"LastPauseCause", "c2"}, {"Options", "o2"}};
    struct Case {
        const char* name;
        std::vector<Record> oldRecords;
        std::vector<Record> newRecords;
        std::vector<Record> expected;  // the fields to look at
    };
    // The expected row is the new record with the first old record's four fields laid over it. The
    // second old record is ignored.
    Record carried = newRecord;
    for (const auto& [field, value] : first) carried[field] = value;
    const Case cases[] = {
        {"two old records", {first, second}, {newRecord}, {carried}},
        {"an empty new table gets the first old record added", {first}, {}, {first}},
        {"two empty tables", {}, {}, {}},
        {"an empty old table", {}, {newRecord}, {newRecord}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        addRecords(master(), "Settings", c.oldRecords);
        addRecords(masterNew(), "Settings", c.newRecords);

        ASSERT_TRUE(migrate());

        const auto rows = readRecords(master(), "Settings");
        ASSERT_EQ(rows.size(), c.expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const auto& [field, value] : c.expected[i])
                EXPECT_EQ(rows[i].at(field), value) << field;
            // Whatever the case, the one Settings row keeps ID 1, so it stays the first record.
            EXPECT_EQ(rows[i].at("ID"), Variant(1));
        }
    }
}

// A table that the old file lacks (an older layout) is skipped; the tables
// after it, the closing and the swap still happen.
TEST_F(MasterMigrationTest, ATableMissingFromTheOldFileIsSkippedAndTheRestStillHappens) {
    // The old file lacks Console entirely, as in an older layout.
    replaceOld(withoutTable(schemaText("master_old"), "Console"));
    // This row "n" is replaced by the old "s" below, which shows that the Settings carry still
    // runs after the skipped table.
    addRecords(masterNew(), "Settings", {{{"AccountName", "n"}}});
    addRecords(master(), "Account", {oldAccount("A", 1)});
    addRecords(master(), "Profile", {{{"AccountName", "A"}, {"ProfileName", "P"}}});
    addRecords(master(), "SoftKey", {{{"AccountName", "A"}, {"Key", 2}}});
    addRecords(master(), "Settings", {{{"AccountName", "s"}}});

    ASSERT_TRUE(migrate());

    auto db = openClientDatabase(master());
    EXPECT_EQ(db.OpenRecordset("Account").RecordCount(), 1);
    // The missing old table gives an empty new table, not a failed run.
    EXPECT_EQ(db.OpenRecordset("Console").RecordCount(), 0);
    EXPECT_EQ(db.OpenRecordset("Profile").RecordCount(), 1);
    EXPECT_EQ(db.OpenRecordset("SoftKey").RecordCount(), 1);
    db.Close();
    EXPECT_EQ(column(readRecords(master(), "Settings"), "AccountName"),
              std::vector<std::string>{"s"});
}

// Only the very file that was migrated is put in place: a file renamed over
// MasterNew.MDB after the migration is refused, and Master.MDB stays.
TEST_F(MasterMigrationTest, AFileRenamedOverTheMigratedOneIsNotPutInPlace) {
    addRecords(master(), "Account", {oldAccount("A", 1)});
    const auto result = kelvo::migrateMasterDatabase(folder.path());
    ASSERT_TRUE(result.ready);
    // newIdentity records which file was migrated. The swap later compares the file it finds
    // against this identity.
    ASSERT_TRUE(result.newIdentity.has_value());
    EXPECT_EQ(result.newIdentity, kelvo::identityOf(masterNew()));

    // A file of the same layout takes the name MasterNew.MDB, so the name matches but the identity
    // does not.
    folder.create("Other.MDB", "master_new");
    fs::rename(folder / "Other.MDB", masterNew());
    const std::string oldBytes = readFile(master());
    const std::string otherBytes = readFile(masterNew());
    kelvo::InstallPlan plan;
    planDatabaseSwap(plan, result);
    std::vector<std::error_code> failures;
    // The observer records the error of each failed step.
    plan.setObserver([&](const kelvo::InstallPlan::Step&, kelvo::InstallPlan::Outcome outcome,
                         std::error_code error) {
        if (outcome == kelvo::InstallPlan::Outcome::Failed) failures.push_back(error);
    });

    EXPECT_FALSE(plan.check());
    EXPECT_FALSE(plan.apply()) << "the install itself refuses it too";

    const std::error_code anotherFile = kelvo::InstallError::AnotherFile;
    // Both check() and apply() refuse with AnotherFile, hence two entries.
    EXPECT_EQ(failures, (std::vector<std::error_code>{anotherFile, anotherFile}));
    EXPECT_TRUE(readFile(master()) == oldBytes) << "Master.MDB changed";
    EXPECT_TRUE(readFile(masterNew()) == otherBytes) << "MasterNew.MDB changed";
}

// The swapped file keeps Master.MDB's permission bits, whatever the
// downloaded file had; without a Master.MDB it gets the owner's alone, as
// the file holds passwords.
TEST_F(MasterMigrationTest, TheSwappedFileKeepsTheOldModeOrGetsAPrivateOne) {
    struct Case {
        const char* name;
        std::optional<unsigned> oldMode;
        unsigned expected;
    };
    const Case cases[] = {
        {"an old file of mode 0600", 0600u, 0600u},
        {"an old file of mode 0640", 0640u, 0640u},
        {"no old file", std::nullopt, 0600u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The new file gets 0644, so any mode carried over from it would show in the result.
        fs::permissions(masterNew(), fs::perms(0644));
        if (c.oldMode) {
            fs::permissions(master(), fs::perms(*c.oldMode));
        } else {
            // With no old file, the swapped file must come out 0600.
            fs::remove(master());
        }

        ASSERT_TRUE(migrate());

        EXPECT_EQ(modeOf(master()), c.expected);
    }
}

// A client killed in the middle of a write leaves Master.MDB-journal; when
// Master.MDB itself is gone, that journal must not be played back into the
// new file once it takes the name.
TEST_F(MasterMigrationTest, AStaleJournalOfAMissingOldFileIsNotAppliedToTheNewOne) {
    addRecords(master(), "Account", {oldAccount("A", 1)});
    // The body runs, calls ready() and is killed there, leaving Master.MDB-journal behind from its
    // unfinished delete and drop. The assert below confirms the journal exists.
    ASSERT_TRUE(kelvo::test::killWhenReady([&](const std::function<void()>& ready) {
        auto db = openClientDatabase(master());
        db.Execute("DELETE FROM Account; DROP TABLE SoftKey;");
        ready();
    }));
    ASSERT_TRUE(fs::exists(folder / "Master.MDB-journal"));
    // Removing the old file leaves the journal with no database of its own.
    fs::remove(master());

    addRecords(masterNew(), "Account", {{{"AccountName", "held"}}});
    // After the swap Master.MDB must hold exactly this. A replayed journal would differ, for
    // instance by deleting rows or dropping SoftKey.
    const std::string newContent = dumpDatabase(masterNew());
    ASSERT_TRUE(migrate());
    // The stale journal is removed, so no later open can play it back.
    EXPECT_FALSE(fs::exists(folder / "Master.MDB-journal"));
    EXPECT_EQ(dumpDatabase(master()), newContent);
}

}  // namespace
