// The record-set operations on the client's own schemas.
#include <gtest/gtest.h>

#include "daotestfolder.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/errorrule.h"
#include "migrationtestsupport.h"

namespace {

using dao::Variant;

class RecordsetTest : public ::testing::Test {
  protected:
    DaoTestFolder folder;
};

TEST_F(RecordsetTest, AddNewHoldsTheTableDefaults) {
    auto db = openClientDatabase(folder.create("Master.MDB", "master_new"));
    auto rs = db.OpenRecordset("Account");
    rs.AddNew();
    EXPECT_EQ(rs.Fields("RingTone").Value(), Variant("default.wav"));
    EXPECT_EQ(rs.Fields("AutoAnswer").Value(), Variant(false));
    EXPECT_EQ(rs.Fields("AccountEnabled").Value(), Variant(true));
    EXPECT_EQ(rs.Fields("Channels").Value(), Variant(2));
    EXPECT_EQ(rs.Fields("PhonebookExternalURL").Value(), Variant(""));
    EXPECT_TRUE(rs.Fields("Options").Value().isNull());
    EXPECT_TRUE(rs.Fields("ID").Value().isNull());
    EXPECT_EQ(rs.Fields("ID").Type().kind(), dao::FieldType::Kind::Counter);
}

TEST_F(RecordsetTest, RefusedUpdatesStoreNothingAndTheNextAddNewWorks) {
    const auto file = folder.create("Master.MDB", "master_new");
    {
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("Account");
        auto add = [&](const Variant& name) {
            return dao::resumeNext([&] {
                rs.AddNew();
                rs.Fields("AccountName") = name;
                rs.Fields("Extension") = "100";
                rs.Update(1, false);
            });
        };
        EXPECT_EQ(add("alice"), 0);
        EXPECT_EQ(add(Variant()), dao::errRequiredNull);
        EXPECT_EQ(add("bob"), 0);
        EXPECT_EQ(add("alice"), dao::errDuplicateValue);
        EXPECT_EQ(add("carol"), 0);
        EXPECT_EQ(rs.RecordCount(), 3);
        db.Close();
    }
    auto db = openClientDatabase(file);
    auto rs = db.OpenRecordset("Account");
    std::vector<std::string> names;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        names.push_back(rs.Fields("AccountName").Value().text());
        EXPECT_EQ(rs.Fields("ID").Value(), Variant(static_cast<int>(names.size())));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "carol"}));
}

// A Null for a field that refuses it fails at the assignment: the field keeps
// what it held (the table's default in an added record), and the record is
// stored when that value is allowed. A field that takes Null, and the counter,
// take it.
TEST_F(RecordsetTest, ANullThatTheFieldRefusesFailsAtTheAssignment) {
    struct Case {
        const char* name;
        bool edit;          // the stored record, else an added one
        const char* field;  // of the Account table
        Variant before;     // assigned first; Null: nothing assigned
        long error;         // of the Null assignment
        Variant kept;       // the field's value after it
        long updateError;
    };
    const long refused = dao::errRequiredNull;
    const Case cases[] = {
        {"an added record keeps the default", false, "AccountEnabled", Variant(), refused, true, 0},
        {"an added record keeps an assigned value", false, "AccountEnabled", false, refused, false,
         0},
        {"an edited record keeps its value", true, "AccountEnabled", false, refused, false, 0},
        {"a field without a default stays Null", false, "AccountName", Variant(), refused,
         Variant(), refused},
        {"an added record keeps an assigned text", false, "AccountName", "named", refused, "named",
         0},
        {"an edited record keeps its text", true, "AccountName", "renamed", refused, "renamed", 0},
        {"a field that takes Null", false, "Channels", 5, 0, Variant(), 0},
        {"the counter of an added record", false, "ID", Variant(), 0, Variant(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.path() / "Master.MDB";
        std::filesystem::remove(file);
        folder.create("Master.MDB", "master_new");
        {
            auto db = openClientDatabase(file);
            db.Execute("INSERT INTO Account (AccountName, AccountEnabled) VALUES ('stored', 1)");
            auto rs = db.OpenRecordset("Account");
            if (c.edit) {
                rs.Edit();
            } else {
                rs.AddNew();
                if (std::string(c.field) != "AccountName") rs.Fields("AccountName") = "added";
            }
            if (!c.before.isNull()) rs.Fields(c.field) = c.before;

            EXPECT_EQ(dao::resumeNext([&] { rs.Fields(c.field) = Variant(); }), c.error);
            EXPECT_EQ(rs.Fields(c.field).Value(), c.kept);
            EXPECT_EQ(dao::resumeNext([&] { rs.Update(1, false); }), c.updateError);
            if (c.updateError != 0) rs.CancelUpdate();
            db.Close();
        }
        const auto rows = readRecords(file, "Account");
        ASSERT_EQ(rows.size(), c.edit || c.updateError != 0 ? 1u : 2u);
        if (c.updateError == 0 && std::string(c.field) != "ID") {
            EXPECT_EQ(rows.back().at(c.field), c.kept);
        }
    }
}

TEST_F(RecordsetTest, EditRewritesTheFirstRecordRightAfterOpening) {
    const auto file = folder.create("Master.MDB", "master_new");
    {
        auto db = openClientDatabase(file);
        db.Execute(
            R"(INSERT INTO Settings (AccountName, Password) VALUES ('first', 'p1'), ('second', 'p2'))");
        db.Close();
    }
    {
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("Settings");
        rs.Edit();
        EXPECT_EQ(rs.Fields("AccountName").Value(), Variant("first"));
        rs.Fields("Password") = "changed";
        rs.Update(1, false);
        EXPECT_EQ(rs.Fields("Password").Value(), Variant("changed"));
        db.Close();
    }
    auto db = openClientDatabase(file);
    auto rs = db.OpenRecordset("Settings");
    rs.MoveFirst();
    EXPECT_EQ(rs.Fields("Password").Value(), Variant("changed"));
    EXPECT_EQ(rs.Fields("Language").Value(), Variant("en"));
    rs.MoveNext();
    EXPECT_EQ(rs.Fields("Password").Value(), Variant("p2"));
}

TEST_F(RecordsetTest, MisuseRaisesTheClassicErrors) {
    auto db = openClientDatabase(folder.create("Master.MDB", "master_new"));
    auto rs = db.OpenRecordset("Settings");
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(rs.RecordCount(), 0);
    EXPECT_EQ(dao::resumeNext([&] { rs.Fields("NoSuchField"); }), dao::errItemNotFound);
    EXPECT_EQ(dao::resumeNext([&] { rs.Edit(); }), dao::errNoCurrentRecord);
    EXPECT_EQ(dao::resumeNext([&] { rs.MoveFirst(); }), dao::errNoCurrentRecord);
    EXPECT_EQ(dao::resumeNext([&] { rs.Fields("Password") = "x"; }), dao::errUpdateWithoutEdit);
    EXPECT_EQ(dao::resumeNext([&] { rs.Update(); }), dao::errUpdateWithoutEdit);
    EXPECT_EQ(dao::resumeNext([&] { db.OpenRecordset("NoSuchTable"); }), dao::errObjectNotFound);
    EXPECT_EQ(dao::resumeNext([&] { dao::DBEngine::instance().Workspaces(1); }),
              dao::errItemNotFound);
    rs.Close();
    EXPECT_EQ(dao::resumeNext([&] { rs.RecordCount(); }), dao::errObjectInvalid);
    db.Close();
    EXPECT_EQ(dao::resumeNext([&] { db.OpenRecordset("Settings"); }), dao::errObjectInvalid);
}

// The schema probe: setting the index "DialNumber" tells the new Contacts
// layout from the old one by the error number alone.
TEST_F(RecordsetTest, IndexProbeTellsTheContactsLayouts) {
    const std::pair<const char*, long> cases[] = {{"contacts_new", 0},
                                                  {"contacts_old", dao::errNotAnIndex}};
    for (const auto& [schema, expected] : cases) {
        auto db = openClientDatabase(folder.create(std::string(schema) + ".MDB", schema));
        auto rs = db.OpenRecordset("Contacts", dao::dbOpenTable);
        EXPECT_EQ(dao::resumeNext([&] { rs.setIndex("DialNumber"); }), expected) << schema;
        EXPECT_EQ(rs.Index(), expected == 0 ? "DialNumber" : "") << schema;
    }
}

TEST_F(RecordsetTest, RecordsComeInStoredOrderOrInIndexOrder) {
    auto db = openClientDatabase(folder.create("Contacts.MDB", "contacts_new"));
    db.Execute(
        R"(INSERT INTO Contacts (AccountName, DialNumber) VALUES ('a', '30'), ('a', '10'), ('a', '20'))");
    auto rs = db.OpenRecordset("Contacts");
    auto walk = [&] {
        std::string order;
        for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
            order += rs.Fields("dialnumber").Value().text() + " ";
        return order;
    };
    EXPECT_EQ(walk(), "30 10 20 ");
    rs.setIndex("DialNumber");
    EXPECT_EQ(walk(), "10 20 30 ");
    rs.setIndex("PrimaryKey");
    EXPECT_EQ(walk(), "30 10 20 ");
}

// A walk under the error rule (each MoveNext may fail on its own) ends when
// the table's pages cannot be read, instead of standing on one record forever.
TEST_F(RecordsetTest, AnUnreadableRecordEndsTheWalk) {
    const auto file = folder.create("Contacts.MDB", "contacts_old");
    {
        auto db = openClientDatabase(file);
        db.Execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO Chats (AccountName, LastMessage) SELECT 'a', printf('%.200c', 'm') FROM "
            "n");
        db.Close();
    }
    migrationtest::damageLastPages(file);
    auto db = openClientDatabase(file);
    auto rs = db.OpenRecordset("Chats");
    int steps = 0;
    long failures = 0;
    dao::resumeNext([&] { rs.MoveFirst(); });
    while (!rs.Eof() && steps < 10000) {
        failures += dao::resumeNext([&] { rs.MoveNext(); }) != 0;
        ++steps;
    }
    EXPECT_TRUE(rs.Eof());
    EXPECT_LT(steps, 3000) << "the damaged rows cannot all have been read";
    EXPECT_EQ(failures, 1);
}

}  // namespace
