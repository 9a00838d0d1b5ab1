// The engine's result codes as the layer's error numbers and kinds, and a
// connection after a failure of the disk: it refuses everything and keeps
// nothing of its transaction.
#include <gtest/gtest.h>

#include <set>

#include "daotestfolder.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/engineerror.h"
#include "migration/dao/recordset.h"
#include "tests/support/faultyvfs.h"

namespace {

using dao::ErrorKind;
using kelvo::test::FaultyVfs;

// One expected placement: an engine result code, the layer error number it must become, and the
// kind that errorKind gives that number.
struct CodeRow {
    int code;
    long number;
    ErrorKind kind;
};

// gtest calls this to print a parameter, so a failing row is named by its engine code rather than
// by a dump of the struct's bytes.
void PrintTo(const CodeRow& row, std::ostream* out) { *out << "engine code " << row.code; }

// One row per row of the layer's table, and a few codes that it places by
// their primary code or not at all.
const CodeRow kCodes[] = {
    {SQLITE_CONSTRAINT_UNIQUE, dao::errDuplicateValue, ErrorKind::Refusal},
    {SQLITE_CONSTRAINT_PRIMARYKEY, dao::errDuplicateValue, ErrorKind::Refusal},
    {SQLITE_CONSTRAINT_ROWID, dao::errDuplicateValue, ErrorKind::Refusal},
    {SQLITE_CONSTRAINT_NOTNULL, dao::errRequiredNull, ErrorKind::Refusal},
    {SQLITE_CONSTRAINT, dao::errValidationRule, ErrorKind::Refusal},
    {SQLITE_CONSTRAINT_CHECK, dao::errValidationRule, ErrorKind::Refusal},
    {SQLITE_TOOBIG, dao::errFieldTooSmall, ErrorKind::Refusal},
    {SQLITE_MISMATCH, dao::errConversion, ErrorKind::Refusal},
    {SQLITE_IOERR_NOMEM, dao::errOutOfMemory, ErrorKind::Failure},
    {SQLITE_IOERR_READ, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_IOERR_SHORT_READ, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_IOERR_WRITE, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_IOERR_FSYNC, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_IOERR_DIR_FSYNC, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_IOERR_TRUNCATE, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_IOERR_DELETE, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_IOERR, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_IOERR_LOCK, dao::errDiskError, ErrorKind::Failure},
    {SQLITE_FULL, dao::errDiskFull, ErrorKind::Failure},
    {SQLITE_CANTOPEN, dao::errCannotOpen, ErrorKind::Failure},
    {SQLITE_NOMEM, dao::errOutOfMemory, ErrorKind::Failure},
    {SQLITE_CORRUPT, dao::errUnrecognizedFormat, ErrorKind::Failure},
    {SQLITE_NOTADB, dao::errUnrecognizedFormat, ErrorKind::Failure},
    {SQLITE_READONLY, dao::errReadOnly, ErrorKind::Failure},
    {SQLITE_BUSY, dao::errLocked, ErrorKind::Failure},
    {SQLITE_LOCKED, dao::errLocked, ErrorKind::Failure},
    {SQLITE_PROTOCOL, dao::errLocked, ErrorKind::Failure},
    // Codes that nothing places are failures too.
    {SQLITE_ERROR, dao::errEngine, ErrorKind::Failure},
    {SQLITE_INTERRUPT, dao::errEngine, ErrorKind::Failure},
    {SQLITE_RANGE, dao::errEngine, ErrorKind::Failure},
};

// Each instance of this fixture takes one row of kCodes as its parameter.
class EngineCodes : public ::testing::TestWithParam<CodeRow> {};

// An extended code such as SQLITE_IOERR_READ must land on the same number as its primary code
// where the table places them alike. The number's kind is checked through errorKind, the same call
// the migration uses to tell a refused record from a failure. A non-empty text means every placed
// code can be described in a message.
TEST_P(EngineCodes, HaveTheirNumberAndKind) {
    const CodeRow& row = GetParam();
    const dao::EngineErrorRow placed = dao::placeEngineError(row.code);
    EXPECT_EQ(placed.number, row.number);
    EXPECT_EQ(dao::errorKind(placed.number), row.kind);
    EXPECT_NE(std::string(placed.text), "");
}

// With no name generator the instances are numbered, so the PrintTo above is what names the engine
// code in a failure.
INSTANTIATE_TEST_SUITE_P(Table, EngineCodes, ::testing::ValuesIn(kCodes));

// This checks the other direction from the parameterised test. A row added to engineErrorTable
// with no matching row in kCodes fails here, so no placement goes untested.
TEST(EngineCodeTable, EveryRowIsAmongTheTestedCodes) {
    std::set<int> tested;
    for (const CodeRow& row : kCodes) tested.insert(row.code);
    for (const dao::EngineErrorRow& row : dao::engineErrorTable()) {
        EXPECT_TRUE(tested.count(row.code)) << "untested row for engine code " << row.code;
    }
}

// The last two numbers appear in no list of the layer, and they must come out as failures. An
// unknown number is therefore never counted as a refused record.
TEST(ErrorKinds, LayerNumbersAreRefusalsUsageOrFailures) {
    const std::pair<long, ErrorKind> numbers[] = {
        {dao::errDuplicateValue, ErrorKind::Refusal},
        {dao::errRequiredNull, ErrorKind::Refusal},
        {dao::errValidationRule, ErrorKind::Refusal},
        {dao::errFieldTooSmall, ErrorKind::Refusal},
        {dao::errNumericOverflow, ErrorKind::Refusal},
        {dao::errConversion, ErrorKind::Refusal},
        {dao::errItemNotFound, ErrorKind::Usage},
        {dao::errObjectNotFound, ErrorKind::Usage},
        {dao::errNoCurrentRecord, ErrorKind::Usage},
        {dao::errObjectInvalid, ErrorKind::Usage},
        {dao::errNotAnIndex, ErrorKind::Usage},
        {dao::errUpdateWithoutEdit, ErrorKind::Usage},
        {dao::errFileNotFound, ErrorKind::Usage},
        {dao::errDiskFull, ErrorKind::Failure},
        {dao::errDiskError, ErrorKind::Failure},
        {dao::errOutOfMemory, ErrorKind::Failure},
        {dao::errLocked, ErrorKind::Failure},
        {dao::errEngine, ErrorKind::Failure},
        {5, ErrorKind::Failure},
        {42, ErrorKind::Failure},
    };
    // The number is streamed on failure because the pair carries no constant name.
    for (const auto& [number, kind] : numbers) {
        EXPECT_EQ(dao::errorKind(number), kind) << number;
    }
}

// The engine may roll the whole transaction back by itself after a full
// disk; a layer that went on would then store every later row on its own.
TEST(ConnectionFailure, EveryLaterStatementFailsAndCloseKeepsNothingOfTheTransaction) {
    DaoTestFolder folder;
    // The one row "before" is written and the connection closed. It is the only row the reopened
    // file may show at the end.
    const auto file = folder.create("Contacts.MDB", "contacts_old");
    {
        auto db = openClientDatabase(file);
        db.Execute("INSERT INTO Contacts (AccountName, Phone) VALUES ('A', 'before')");
        db.Close();
    }
    FaultyVfs vfs;
    auto db = openClientDatabase(file);
    auto contacts = db.OpenRecordset("Contacts");
    auto chats = db.OpenRecordset("Chats");
    // Each call starts a record, fills two fields and writes it with Update. Update is where an
    // engine failure reaches the caller as a DaoError.
    const auto add = [](dao::Recordset& table, const char* phone) {
        table.AddNew();
        table.Fields("AccountName") = dao::Variant("A");
        table.Fields("Phone") = dao::Variant(phone);
        table.Update();
    };
    // This row goes through, but only into the open transaction. The end of the test shows that
    // the failure takes it away with everything else.
    add(contacts, "stored before the failure");
    // The first change of another table's pages writes them to the journal:
    // that write finds the disk full, once.
    vfs.arm({FaultyVfs::Call::Write, "-journal", 1, SQLITE_FULL, false});
    // The fault strikes once, on the first write to any file whose name ends in "-journal", and is
    // not sticky. Any later refusal therefore comes from the connection and not from the disk.
    try {
        add(chats, "the failing one");
        // ADD_FAILURE records the failure and lets the test go on, so the state of the file is
        // still checked below.
        ADD_FAILURE() << "the Update went through a full disk";
    } catch (const dao::DaoError& e) {
        // A full disk must reach the caller as errDiskFull, a Failure, and never as a refusal of
        // the record.
        EXPECT_EQ(e.number(), dao::errDiskFull) << e.what();
    }
    // This stops the test if the armed write never happened, since then nothing below would test a
    // failed connection.
    ASSERT_TRUE(vfs.fired());

    // The disk has room again; the connection still refuses to go on.
    try {
        // The disk has room by now, so this Update fails only because the connection kept its
        // first error, which it reports again.
        add(contacts, "after the failure");
        ADD_FAILURE() << "an Update after the failure succeeded";
    } catch (const dao::DaoError& e) {
        EXPECT_EQ(e.number(), dao::errDiskFull);
    }
    // Once the connection has failed, even a count of rows throws.
    EXPECT_THROW(contacts.RecordCount(), dao::DaoError);
    contacts.Close();
    chats.Close();
    try {
        // Close must not commit what is left of the transaction. It throws the kept error instead.
        db.Close();
        ADD_FAILURE() << "Close committed after the failure";
    } catch (const dao::DaoError& e) {
        EXPECT_EQ(e.number(), dao::errDiskFull);
    }

    // A new connection sees only the committed "before" row. Neither the row added before the
    // failure nor the failing Chats row was kept.
    auto again = openClientDatabase(file);
    auto rows = again.OpenRecordset("Contacts");
    EXPECT_EQ(rows.RecordCount(), 1);
    rows.MoveFirst();
    EXPECT_EQ(rows.Fields("Phone").Value().toText(), "before");
    EXPECT_EQ(again.OpenRecordset("Chats").RecordCount(), 0);
}

// A refusal is the opposite case: a duplicate AccountName fails its own Update, but later records
// still go through and are committed.
TEST(ConnectionFailure, ARefusedRecordLeavesTheConnectionSound) {
    DaoTestFolder folder;
    const auto file = folder.create("Master.MDB", "master_new");
    auto db = openClientDatabase(file);
    auto account = db.OpenRecordset("Account");
    // The lambda captures account by reference, so every call adds to the same open recordset.
    const auto add = [&] {
        account.AddNew();
        account.Fields("AccountName") = dao::Variant("A");
        account.Update();
    };
    add();
    try {
        // The second "A" is refused by the Account table of the master_new layout. Its kind must
        // be Refusal, not Failure.
        add();
        ADD_FAILURE() << "a duplicate account was stored";
    } catch (const dao::DaoError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Refusal) << e.what();
    }
    // After the refused Update, AddNew starts a clean record on the same connection.
    account.AddNew();
    account.Fields("AccountName") = dao::Variant("B");
    account.Update();
    account.Close();
    db.Close();
    // Two rows, A and B: the refused duplicate left nothing behind, and Close committed normally.
    EXPECT_EQ(openClientDatabase(file).OpenRecordset("Account").RecordCount(), 2);
}

}  // namespace
