// The Contacts database migration, on files made from the client's schemas.
#include "migration/contactsmigration.h"

#include <gtest/gtest.h>

#include "daotestfolder.h"
#include "migrationtestsupport.h"

namespace {

namespace fs = std::filesystem;
using dao::Variant;
using namespace migrationtest;

// Fixture whose every test gets a fresh folder holding an old Contacts.MDB and a new
// ContactsNew.MDB, both built from the client's schemas. The tests read their results from
// Contacts.MDB once migrate() returns true, so the new layout's rows are expected under that name
// afterwards.
class ContactsMigrationTest : public ::testing::Test {
  public:
    void SetUp() override {
        folder.create("Contacts.MDB", "contacts_old");
        folder.create("ContactsNew.MDB", "contacts_new");
    }
    // A fresh folder for the next case of a table of cases.
    void reset() {
        // The same path is removed and made again, because DaoTestFolder can't be copied or
        // assigned; its destructor still removes the folder when the test ends.
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
        SetUp();
    }

    fs::path contacts() const { return folder / "Contacts.MDB"; }
    fs::path contactsNew() const { return folder / "ContactsNew.MDB"; }
    // The schema-built file is removed first, so the old file is made from the caller's DDL alone,
    // for example the schema text with one field dropped or retyped.
    void replaceOld(const std::string& ddl) {
        fs::remove(contacts());
        folder.createWithDdl("Contacts.MDB", ddl);
    }
    void replaceNew(const std::string& ddl) {
        fs::remove(contactsNew());
        folder.createWithDdl("ContactsNew.MDB", ddl);
    }
    // Each test asserts this is true before it reads any table, so a failed migration stops the
    // test instead of producing misleading field mismatches.
    bool migrate() const { return migrateAndCommit(kelvo::migrateContactsDatabase(folder.path())); }

    DaoTestFolder folder;
};

// The new file's own row comes first and the two old rows follow it. DialNumber joins Prefix and
// Phone: "9"+"42" gives "942", and "0044"+"2071234567" gives "00442071234567". CallerIDNumber
// takes Phone, and five fields are copied as they are, which makes seven assignments; Favorite,
// which the old rows lack, reads false.
TEST_F(ContactsMigrationTest, ContactsComeAfterTheNewFilesRowsWithTheirSevenAssignments) {
    addRecords(contactsNew(), "Contacts", {{{"AccountName", "held"}, {"DialNumber", "100"}}});
    const std::vector<Record> old = {{{"AccountName", "A"},
                                      {"Prefix", "9"},
                                      {"Phone", "42"},
                                      {"Name", "Ann"},
                                      {"Category", "Friends"},
                                      {"Options", "fav=1"},
                                      {"Type", 2}},
                                     {{"AccountName", "B"},
                                      {"Prefix", "0044"},
                                      {"Phone", "2071234567"},
                                      {"Name", "Bob"},
                                      {"Category", "Work"},
                                      {"Options", "fav=0"},
                                      {"Type", 3}}};
    addRecords(contacts(), "Contacts", old);

    ASSERT_TRUE(migrate());

    const auto rows = readRecords(contacts(), "Contacts");
    ASSERT_EQ(rows.size(), 3u);
    // The row that was already held keeps its DialNumber, so the migration doesn't rewrite rows
    // that the new file held before.
    EXPECT_EQ(rows[0].at("DialNumber"), Variant("100"));
    EXPECT_EQ(column(rows, "DialNumber"),
              (std::vector<std::string>{"100", "942", "00442071234567"}));
    // Old record i is compared with row i+1, because index 0 is the held row.
    for (std::size_t i = 0; i < 2; ++i) {
        const Record& row = rows[i + 1];
        EXPECT_EQ(row.at("CallerIDNumber"), old[i].at("Phone"));
        for (const char* field : {"AccountName", "Name", "Category", "Options", "Type"})
            EXPECT_EQ(row.at(field), old[i].at(field)) << field;
        EXPECT_EQ(row.at("Favorite"), Variant(false));
    }
}

// Each case shows how Nulls join. A Null on one side gives the other side alone ("42" or "9"). Two
// Nulls give Null, not an empty string. A LONG prefix of 9 joins as text and gives "942".
TEST_F(ContactsMigrationTest, DialNumberJoinsPrefixAndPhoneAsText) {
    struct Case {
        const char* name;
        Variant prefix;
        Variant phone;
        Variant dialNumber;
        bool numericPrefix;
    };
    const Case cases[] = {
        {"two texts", "9", "42", "942", false},
        {"a Null prefix", Variant(), "42", "42", false},
        {"a Null phone", "9", Variant(), "9", false},
        {"both Null", Variant(), Variant(), Variant(), false},
        {"a numeric prefix", 9, "42", "942", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps earlier cases' rows out of the row count, which must
        // be exactly 1.
        reset();
        if (c.numericPrefix) {
            replaceOld(
                replaced(schemaText("contacts_old"), "\"Prefix\" TEXT(10),", "\"Prefix\" LONG,"));
        }
        addRecords(contacts(), "Contacts",
                   {{{"AccountName", "A"}, {"Prefix", c.prefix}, {"Phone", c.phone}}});

        ASSERT_TRUE(migrate());

        const auto rows = readRecords(contacts(), "Contacts");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at("DialNumber"), c.dialNumber);
        // CallerIDNumber copies Phone as it is, a Null included ("a Null phone", "both Null").
        EXPECT_EQ(rows[0].at("CallerIDNumber"), c.phone);
    }
}

// Without a Prefix field the join fails as a whole: DialNumber keeps the new
// table's default (here "-", so that it shows), CallerIDNumber still gets
// Phone. Without Options the other six assignments are made.
TEST_F(ContactsMigrationTest, AMissingOldFieldLeavesOnlyItsOwnAssignmentUndone) {
    struct Case {
        const char* name;
        std::string piece;
        std::string replacement;
        std::string dialNumber;
        Variant options;
    };
    // Each case deletes one field line from the old DDL. The new DialNumber gets DEFAULT '-', so a
    // join that was skipped shows as "-" and not as Null.
    const Case cases[] = {
        {"no Prefix", "  \"Prefix\" TEXT(10),\n", "", "-", "fav=1"},
        {"no Options", "  \"Options\" LONGTEXT,\n", "", "942", Variant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        replaceOld(replaced(schemaText("contacts_old"), c.piece, c.replacement));
        replaceNew(replaced(schemaText("contacts_new"), "\"DialNumber\" TEXT(60),",
                            "\"DialNumber\" TEXT(60) DEFAULT '-',"));
        Record old = {{"AccountName", "A"},
                      {"Phone", "42"},
                      {"Name", "Ann"},
                      {"Category", "Friends"},
                      {"Type", 2}};
        // The record only sets the fields that the trimmed schema still has.
        if (c.name != std::string("no Prefix")) old["Prefix"] = "9";
        if (c.name != std::string("no Options")) old["Options"] = "fav=1";
        // Two identical records check that every row gets the same partial result, not only the
        // first.
        addRecords(contacts(), "Contacts", {old, old});

        ASSERT_TRUE(migrate());

        const auto rows = readRecords(contacts(), "Contacts");
        ASSERT_EQ(rows.size(), 2u);
        for (const auto& row : rows) {
            // "no Prefix" expects the default "-" while the other assignments still run. "no
            // Options" expects "942", with Options left Null.
            EXPECT_EQ(row.at("DialNumber"), Variant(c.dialNumber));
            EXPECT_EQ(row.at("CallerIDNumber"), Variant("42"));
            EXPECT_EQ(row.at("Options"), c.options);
            for (const char* field : {"AccountName", "Name", "Category", "Type"})
                EXPECT_EQ(row.at(field), old.at(field)) << field;
        }
    }
}

// All twelve old Chats fields must arrive unchanged. Pinned exists only in the new table and reads
// false. The second record checks that a Null LastMessage stays Null.
TEST_F(ContactsMigrationTest, ChatsCarryAllTwelveFieldsAndANullLastMessage) {
    const std::vector<Record> old = {{{"AccountName", "A"},
                                      {"Phone", "42"},
                                      {"IPContact", "sip:42@example.com"},
                                      {"Name", "Ann"},
                                      {"Nickname", "annie"},
                                      {"Group", "Friends"},
                                      {"IconURL", "https://icons.example/ann.png"},
                                      {"WaitingMSG", 3},
                                      {"State", 1},
                                      {"ChatState", 2},
                                      {"LastMessage", "see you"},
                                      {"ChatIndex", 7}},
                                     {{"AccountName", "A"},
                                      {"Phone", "43"},
                                      {"IPContact", "sip:43@example.com"},
                                      {"Name", "Al"},
                                      {"Nickname", "al"},
                                      {"Group", "Work"},
                                      {"IconURL", "https://icons.example/al.png"},
                                      {"WaitingMSG", 0},
                                      {"State", 4},
                                      {"ChatState", 5},
                                      {"LastMessage", Variant()},
                                      {"ChatIndex", 8}}};
    addRecords(contacts(), "Chats", old);

    ASSERT_TRUE(migrate());

    const auto rows = readRecords(contacts(), "Chats");
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Fields are compared by name, so every old field name must also exist in the new Chats
        // table.
        for (const auto& [field, value] : old[i]) EXPECT_EQ(rows[i].at(field), value) << field;
        EXPECT_EQ(rows[i].at("Pinned"), Variant(false));
    }
    EXPECT_TRUE(rows[1].at("LastMessage").isNull());
}

// Three presences that differ in every field: SendMessage is true, false, true; IconColor is 1001
// to 1003; dndstate is set only for n == 2. The new-only Priority field reads 0.
TEST_F(ContactsMigrationTest, PresencesCarryAllSixFields) {
    std::vector<Record> old;
    for (int n = 1; n <= 3; ++n) {
        old.push_back({{"AccountName", "A"},
                       {"Presence", "Presence " + std::to_string(n)},
                       {"Message", "message " + std::to_string(n)},
                       {"SendMessage", n % 2 == 1},
                       {"IconColor", 1000 + n},
                       {"dndstate", n == 2}});
    }
    addRecords(contacts(), "Presences", old);

    ASSERT_TRUE(migrate());

    const auto rows = readRecords(contacts(), "Presences");
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        for (const auto& [field, value] : old[i]) EXPECT_EQ(rows[i].at(field), value) << field;
        EXPECT_EQ(rows[i].at("Priority"), Variant(0));
    }
}

// An empty old table adds nothing, and the next table is still carried; a
// row that the new table refuses (its unique index) is skipped and the next
// one carried.
TEST_F(ContactsMigrationTest, EmptyTablesAndRefusedRowsDoNotStopTheCopy) {
    // First part: the old ChatsGroup is left empty while the new one holds "Friends". The check on
    // ContactsCategory shows that the tables after the empty one are still copied.
    addRecords(contactsNew(), "ChatsGroup", {{{"AccountName", "A"}, {"Group", "Friends"}}});
    addRecords(contacts(), "Contacts",
               {{{"AccountName", "A"}, {"Phone", "1"}}, {{"AccountName", "A"}, {"Phone", "2"}}});
    addRecords(contacts(), "ContactsCategory",
               {{{"AccountName", "A"}, {"Category", "Friends"}, {"Type", 1}}});

    ASSERT_TRUE(migrate());

    EXPECT_EQ(column(readRecords(contacts(), "ChatsGroup"), "Group"),
              std::vector<std::string>{"Friends"});
    EXPECT_EQ(column(readRecords(contacts(), "ContactsCategory"), "Category"),
              std::vector<std::string>{"Friends"});

    // Second part: the old "Friends" repeats a key the new file holds, so it is refused, and
    // "Work" after it is still stored.
    reset();
    addRecords(contactsNew(), "ChatsGroup", {{{"AccountName", "A"}, {"Group", "Friends"}}});
    addRecords(contacts(), "ChatsGroup",
               {{{"AccountName", "A"}, {"Group", "Friends"}, {"Type", 1}},
                {{"AccountName", "A"}, {"Group", "Work"}, {"Type", 2}}});

    ASSERT_TRUE(migrate());

    const auto groups = readRecords(contacts(), "ChatsGroup");
    EXPECT_EQ(column(groups, "Group"), (std::vector<std::string>{"Friends", "Work"}));
    // "0" is the held row's Type, which it was never given; "2" is Work's. The refused row's Type
    // 1 appears nowhere.
    EXPECT_EQ(column(groups, "Type"), (std::vector<std::string>{"0", "2"}));
}

}  // namespace
