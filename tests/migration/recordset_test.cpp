// The record-set operations on the client's own schemas.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "daotestfolder.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/dbengine.h"
#include "migration/dao/errorrule.h"
#include "migrationtestsupport.h"

namespace {

using dao::Variant;

// Each test gets its own folder. Tests that loop over cases remove and recreate Master.MDB inside
// it, so every case starts from the freshly created schema.
class RecordsetTest : public ::testing::Test {
  protected:
    DaoTestFolder folder;
};

// AddNew fills the new record with the Account table's declared defaults. A field without a
// default, and the counter ID, read Null until the record is stored.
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
    // The counter is reported as a Counter even while the added record holds no value for it.
    EXPECT_EQ(rs.Fields("ID").Type().kind(), dao::FieldType::Kind::Counter);
}

TEST_F(RecordsetTest, RefusedUpdatesStoreNothingAndTheNextAddNewWorks) {
    const auto file = folder.create("Master.MDB", "master_new");
    {
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("Account");
        auto add = [&](const Variant& name) {
            // resumeNext runs the block and returns the error number it raised, or 0, so each
            // refused add is checked without ending the test.
            return dao::resumeNext([&] {
                rs.AddNew();
                rs.Fields("AccountName") = name;
                rs.Fields("Extension") = "100";
                rs.Update(1, false);
            });
        };
        EXPECT_EQ(add("alice"), 0);
        // A refused Null and a refused duplicate store nothing. The following AddNew starts a new
        // record, so only the three accepted names are counted.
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
        // The IDs run 1, 2, 3, so neither refused add used up a counter value.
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
        // Each case starts from a freshly created file, so writes from earlier cases do not carry
        // over.
        const auto file = folder.path() / "Master.MDB";
        std::filesystem::remove(file);
        folder.create("Master.MDB", "master_new");
        {
            auto db = openClientDatabase(file);
            // The stored row gives Edit a current record right after opening.
            db.Execute("INSERT INTO Account (AccountName, AccountEnabled) VALUES ('stored', 1)");
            auto rs = db.OpenRecordset("Account");
            if (c.edit) {
                rs.Edit();
            } else {
                rs.AddNew();
                // Every added record gets an AccountName unless that is the field under test. This
                // way Update fails only because of the tested field.
                if (std::string(c.field) != "AccountName") rs.Fields("AccountName") = "added";
            }
            if (!c.before.isNull()) rs.Fields(c.field) = c.before;

            EXPECT_EQ(dao::resumeNext([&] { rs.Fields(c.field) = Variant(); }), c.error);
            EXPECT_EQ(rs.Fields(c.field).Value(), c.kept);
            EXPECT_EQ(dao::resumeNext([&] { rs.Update(1, false); }), c.updateError);
            // After a refused Update the added record is still pending. CancelUpdate drops it, so
            // only the 'stored' row stays in the file.
            if (c.updateError != 0) rs.CancelUpdate();
            db.Close();
        }
        const auto rows = readRecords(file, "Account");
        // An edit, or a refused update, leaves only the 'stored' row. A stored add makes two, e.g.
        // "a field that takes Null" stores 'added' beside 'stored'.
        ASSERT_EQ(rows.size(), c.edit || c.updateError != 0 ? 1u : 2u);
        // ID is skipped here because the stored record gets its counter value on Update, so it no
        // longer holds the Null the buffer kept.
        if (c.updateError == 0 && std::string(c.field) != "ID") {
            EXPECT_EQ(rows.back().at(c.field), c.kept);
        }
    }
}

// Edit called straight after OpenRecordset, with no MoveFirst, applies to the first stored record.
// Fields that are not assigned, such as Language, keep their stored value.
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

// On the empty Settings table, Eof is true at once. Each operation that needs a current record, or
// a pending Edit or AddNew, fails with its own error number. After Close, first the recordset and
// then the database refuse any further use with errObjectInvalid.
TEST_F(RecordsetTest, MisuseRaisesTheClassicErrors) {
    auto db = openClientDatabase(folder.create("Master.MDB", "master_new"));
    auto rs = db.OpenRecordset("Settings");
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(rs.RecordCount(), 0);
    EXPECT_EQ(dao::resumeNext([&] { rs.Fields("NoSuchField"); }), dao::errItemNotFound);
    EXPECT_EQ(dao::resumeNext([&] { rs.Edit(); }), dao::errNoCurrentRecord);
    EXPECT_EQ(dao::resumeNext([&] { rs.MoveFirst(); }), dao::errNoCurrentRecord);
    // Assigning a field without Edit or AddNew fails at the assignment itself, before any Update.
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
    // Each pair is a schema and the error that setIndex("DialNumber") must raise on it; 0 means
    // the index exists.
    const std::pair<const char*, long> cases[] = {{"contacts_new", 0},
                                                  {"contacts_old", dao::errNotAnIndex}};
    for (const auto& [schema, expected] : cases) {
        auto db = openClientDatabase(folder.create(std::string(schema) + ".MDB", schema));
        auto rs = db.OpenRecordset("Contacts", dao::dbOpenTable);
        EXPECT_EQ(dao::resumeNext([&] { rs.setIndex("DialNumber"); }), expected) << schema;
        // A refused setIndex leaves Index() empty rather than naming the index that was asked for.
        EXPECT_EQ(rs.Index(), expected == 0 ? "DialNumber" : "") << schema;
    }
}

// Rows are inserted as 30, 10, 20. The plain table order returns them as stored, the DialNumber
// index sorts them, and PrimaryKey gives the stored order again. Field names match regardless of
// case, so "dialnumber" reads DialNumber.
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
        // 3000 rows of 200-character messages spread Chats over many pages. Damaging the file's
        // last pages then leaves the first rows readable and the later ones not.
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
    // MoveFirst may fail on its own. Its error is ignored, and the loop's Eof check decides
    // whether to walk.
    dao::resumeNext([&] { rs.MoveFirst(); });
    // The cap of 10000 steps keeps a walk that never reaches Eof from hanging the test.
    while (!rs.Eof() && steps < 10000) {
        failures += dao::resumeNext([&] { rs.MoveNext(); }) != 0;
        ++steps;
    }
    EXPECT_TRUE(rs.Eof());
    EXPECT_LT(steps, 3000) << "the damaged rows cannot all have been read";
    // Exactly one step fails: the failing MoveNext ends the walk at Eof instead of failing again
    // on every retry.
    EXPECT_EQ(failures, 1);
}

// The record being added survives a move of the cursor; an edit belongs to
// its record and is dropped when the cursor leaves it; a new order drops
// either. What Update then does shows which.
TEST_F(RecordsetTest, AMoveOrANewOrderKeepsOrDropsTheRecordBeingWritten) {
    struct Case {
        const char* name;
        bool edit;  // Edit of the first record, else AddNew
        std::function<void(dao::Recordset&)> then;
        long updateError;
    };
    // Each `then` action runs between the field writes and Update. The expected Update error shows
    // whether the pending write survived it.
    const auto moveNext = [](dao::Recordset& rs) { rs.MoveNext(); };
    const auto moveFirst = [](dao::Recordset& rs) { rs.MoveFirst(); };
    const auto newOrder = [](dao::Recordset& rs) { rs.setIndex("PrimaryKey"); };
    const Case cases[] = {
        {"an added record through MoveNext", false, moveNext, 0},
        {"an added record through MoveFirst", false, moveFirst, 0},
        {"an added record through a new order", false, newOrder, dao::errUpdateWithoutEdit},
        {"an edit through MoveNext", true, moveNext, dao::errUpdateWithoutEdit},
        {"an edit through MoveFirst onto its own record", true, moveFirst, 0},
        {"an edit through a new order", true, newOrder, dao::errUpdateWithoutEdit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.path() / "Master.MDB";
        std::filesystem::remove(file);
        folder.create("Master.MDB", "master_new");
        {
            auto db = openClientDatabase(file);
            db.Execute(
                R"(INSERT INTO Settings (AccountName, Password) VALUES ('first', 'p1'), ('second', 'p2'))");
            auto rs = db.OpenRecordset("Settings");
            // The cursor stands on 'first', so Edit changes that record, and MoveFirst in a `then`
            // step lands back on it.
            rs.MoveFirst();
            if (c.edit) {
                rs.Edit();
            } else {
                rs.AddNew();
                rs.Fields("AccountName") = "added";
            }
            rs.Fields("Password") = "written";
            c.then(rs);
            EXPECT_EQ(dao::resumeNext([&] { rs.Update(); }), c.updateError);
            db.Close();
        }
        const auto rows = readRecords(file, "Settings");
        const bool stored = c.updateError == 0;
        // A stored add makes three rows, while a stored edit or a dropped write leaves two.
        // rows[0] is 'first', whose Password reads 'written' only after a stored edit.
        ASSERT_EQ(rows.size(), !c.edit && stored ? 3u : 2u);
        EXPECT_EQ(rows[0].at("Password"), Variant(c.edit && stored ? "written" : "p1"));
        if (!c.edit && stored) {
            EXPECT_EQ(rows[2].at("AccountName"), Variant("added"));
        }
    }
}

// A write leaves the cursor where it stood: on the same record, showing what
// an Update of that record stored, and able to go on from it.
TEST_F(RecordsetTest, TheCursorStaysOnItsRecordThroughAddNewAndUpdate) {
    auto db = openClientDatabase(folder.create("Master.MDB", "master_new"));
    db.Execute(
        R"(INSERT INTO Settings (AccountName, Password) VALUES ('first', 'p1'), ('second', 'p2'))");
    auto rs = db.OpenRecordset("Settings");
    rs.MoveFirst();
    rs.AddNew();
    rs.Fields("AccountName") = "added";
    EXPECT_EQ(rs.Fields("AccountName").Value(), Variant("added"));
    // After the added record is stored, the cursor is back on 'first', where it stood before
    // AddNew. The added record comes last in table order, as the walk below shows.
    rs.Update();
    EXPECT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Fields("AccountName").Value(), Variant("first"));

    rs.Edit();
    rs.Fields("Password") = "changed";
    rs.Update();
    EXPECT_EQ(rs.Fields("AccountName").Value(), Variant("first"));
    EXPECT_EQ(rs.Fields("Password").Value(), Variant("changed"));

    rs.MoveNext();
    EXPECT_EQ(rs.Fields("AccountName").Value(), Variant("second"));
    // Two inserted rows plus one added make three.
    EXPECT_EQ(rs.RecordCount(), 3);
    std::string walk;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
        walk += rs.Fields("AccountName").Value().text() + " ";
    EXPECT_EQ(walk, "first second added ");
    // At Eof, MoveNext, reading a field and Edit all fail with errNoCurrentRecord.
    EXPECT_EQ(dao::resumeNext([&] { rs.MoveNext(); }), dao::errNoCurrentRecord);
    EXPECT_EQ(dao::resumeNext([&] { rs.Fields("AccountName").Value(); }), dao::errNoCurrentRecord);
    EXPECT_EQ(dao::resumeNext([&] { rs.Edit(); }), dao::errNoCurrentRecord);
}

// A Field shares its recordset's state: once the recordset is closed,
// destroyed or assigned over, or its database closed, every use of the
// Field fails with 3420 and the classic engine's words, instead of reaching
// a table that is gone.
// A field's value is copied by assigning its Value(); assigning the Field
// itself to the temporary that Fields() returns would copy nothing.
static_assert(!std::is_assignable_v<dao::Field, const dao::Field&>);
static_assert(std::is_assignable_v<dao::Field&, const dao::Field&>);
// Assigning a Variant works even on the temporary that Fields() returns, which is how the tests
// write values with rs.Fields(...) = ....
static_assert(std::is_assignable_v<dao::Field, dao::Variant>);

// Each ending is tried with each use on a fresh file, 4 × 4 = 16 runs. The error's description
// must match the ending's text.
TEST_F(RecordsetTest, AFieldOfAClosedRecordsetFailsWith3420) {
    struct Ending {
        const char* name;
        // Ends the recordset `slot` holds; `db` is its database.
        std::function<void(std::optional<dao::Recordset>& slot, dao::Database& db)> end;
        const char* text;
    };
    // The three endings of the recordset itself share this message. Closing the database gives one
    // that names the table instead.
    const char* const closed = "Object invalid or no longer set: recordset closed.";
    const Ending endings[] = {
        {"Close", [](auto& slot, auto&) { slot->Close(); }, closed},
        {"destruction", [](auto& slot, auto&) { slot.reset(); }, closed},
        {"assignment of another recordset",
         [](auto& slot, auto& db) { *slot = db.OpenRecordset("Account"); }, closed},
        {"Close of the database", [](auto&, auto& db) { db.Close(); },
         "Object invalid or no longer set: recordset 'Settings' is closed."},
    };
    struct Use {
        const char* name;
        std::function<void(dao::Field&)> use;
    };
    const Use uses[] = {
        {"Value", [](dao::Field& f) { f.Value(); }},
        {"assignment", [](dao::Field& f) { f = "x"; }},
        {"Name", [](dao::Field& f) { f.Name(); }},
        {"Type", [](dao::Field& f) { f.Type(); }},
    };
    for (const auto& ending : endings) {
        for (const auto& use : uses) {
            SCOPED_TRACE(std::string(use.name) + " after " + ending.name);
            const auto file = folder.path() / "Master.MDB";
            std::filesystem::remove(file);
            auto db = openClientDatabase(folder.create("Master.MDB", "master_new"));
            std::optional<dao::Recordset> rs;
            // The optional lets the "destruction" ending reset the recordset while the Field taken
            // from it lives on.
            rs.emplace(db.OpenRecordset("Settings"));
            // AddNew gives the Field a writable record, so the write before the ending succeeds.
            // The later failure is then due to the ending alone.
            rs->AddNew();
            dao::Field field = rs->Fields("Password");
            field = "before";
            ASSERT_EQ(field.Value(), Variant("before"));

            ending.end(rs, db);
            dao::RunTimeError error;
            EXPECT_EQ(dao::resumeNext([&] { use.use(field); }, &error), dao::errObjectInvalid);
            EXPECT_EQ(error.description, ending.text);
            rs.reset();
            // Once more after everything else has gone.
            db.Close();
            // The Field stays invalid once its recordset object and its database are both gone as
            // well.
            EXPECT_EQ(dao::resumeNext([&] { use.use(field); }), dao::errObjectInvalid);
        }
    }
}

// Moving a recordset (into an optional, by construction or by assignment)
// takes its Fields along: they go on reading and writing the same table, and
// fail only once the recordset they moved with is closed.
TEST_F(RecordsetTest, FieldsStayValidWhenTheirRecordsetMoves) {
    const auto file = folder.create("Master.MDB", "master_new");
    auto db = openClientDatabase(file);
    db.Execute(R"(INSERT INTO Settings (AccountName, Password) VALUES ('first', 'p1'))");
    auto original = db.OpenRecordset("Settings");
    original.MoveFirst();
    dao::Field name = original.Fields("AccountName");
    dao::Field password = original.Fields("Password");
    // The copy is a second handle on the same field: after name = "added" it reads "added" too.
    const dao::Field copy = name;

    std::optional<dao::Recordset> moved;
    moved.emplace(std::move(original));
    // A recordset that has been moved from raises errObjectInvalid on use.
    EXPECT_EQ(dao::resumeNext([&] { original.MoveFirst(); }), dao::errObjectInvalid);
    EXPECT_EQ(name.Value(), Variant("first"));
    EXPECT_EQ(copy.Name(), "AccountName");

    auto target = db.OpenRecordset("Account");
    dao::Field overwritten = target.Fields("AccountName");
    // Move-assigning over target invalidates target's own earlier Fields, as `overwritten` shows.
    // The Fields of the moved recordset now follow target.
    target = std::move(*moved);
    moved.reset();
    EXPECT_EQ(dao::resumeNext([&] { overwritten.Value(); }), dao::errObjectInvalid);

    // target carries the cursor that MoveFirst set on `original`, so this Edit rewrites 'first'.
    target.Edit();
    password = "moved twice";
    target.Update();
    EXPECT_EQ(password.Value(), Variant("moved twice"));
    target.AddNew();
    name = "added";
    EXPECT_EQ(copy.Value(), Variant("added"));
    target.Update();
    // One inserted row plus one added makes two.
    EXPECT_EQ(target.RecordCount(), 2);

    target.Close();
    // After Close every handle fails, the copy included.
    const dao::Field* const fields[] = {&name, &password, &copy};
    for (const dao::Field* field : fields) {
        EXPECT_EQ(dao::resumeNext([&] { field->Value(); }), dao::errObjectInvalid);
    }
    db.Close();
    // Reading the closed file shows that both writes made through moved Fields were stored.
    const auto rows = readRecords(file, "Settings");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("Password"), Variant("moved twice"));
    EXPECT_EQ(rows[1].at("AccountName"), Variant("added"));
}

}  // namespace
