// Assignments convert values to the field's type; refused ones leave the field
// as it was. Every case goes through a real encrypted file and is read back
// after the file was closed and opened again.
#include <gtest/gtest.h>

#include <optional>

#include "daotestfolder.h"
#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/errorrule.h"

namespace {

using dao::Currency;
using dao::Date;
using dao::Variant;

// There is one field per declared type, and most have a default. That default is the value a
// refused assignment must leave in place. fText is limited to five characters.
const char* const kTypesTable = R"(
CREATE TABLE "T" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "fText" TEXT(5) DEFAULT 'dflt',
  "fMemo" LONGTEXT,
  "fByte" BYTE DEFAULT 1,
  "fShort" SHORT DEFAULT 1,
  "fLong" LONG DEFAULT 1,
  "fSingle" SINGLE DEFAULT 1,
  "fDouble" DOUBLE DEFAULT 1,
  "fCurrency" CURRENCY DEFAULT 1,
  "fBool" YESNO DEFAULT 0,
  "fDate" DATETIME
);)";

// Each case gives either the value to read back or, when error is non-zero, the error number the
// assignment must raise. stored is unused for refused cases.
struct Case {
    const char* field;
    Variant written;
    Variant stored;  // expected value read back
    long error = 0;  // expected error number instead
};

Case ok(const char* field, Variant written, Variant stored) { return {field, written, stored, 0}; }
// stored is left empty because a refused case is checked against the field's value before the
// assignment.
Case refused(const char* field, Variant written, long error) { return {field, written, {}, error}; }

// The cases cover spaces and exponents in text, halves rounding, the bounds of each integer width,
// True stored as -1, Null passing through, and text limits. Currency is held as the amount times
// 10000: "12.3456" becomes 123456, and 7 becomes 70000.
const Case kCases[] = {
    ok("fLong", "12", 12),
    ok("fLong", " -7 ", -7),
    ok("fLong", "1e3", 1000),
    ok("fLong", 2.5, 2),  // halves round to even
    ok("fLong", 3.5, 4),
    ok("fLong", true, -1),
    ok("fLong", Variant(), Variant()),
    refused("fLong", "abc", dao::errConversion),
    refused("fLong", "", dao::errConversion),
    refused("fLong", "0x10", dao::errConversion),
    refused("fLong", 3000000000LL, dao::errNumericOverflow),
    refused("fLong", 2147483647.6, dao::errNumericOverflow),
    ok("fShort", "-32768", -32768),
    refused("fShort", 32768, dao::errNumericOverflow),
    ok("fByte", 255, 255),
    refused("fByte", -1, dao::errNumericOverflow),
    refused("fByte", "256", dao::errNumericOverflow),
    ok("fText", 9, "9"),
    ok("fText", 1.5, "1.5"),
    ok("fText", true, "True"),
    ok("fText", "h\xc3\xa9llo", "h\xc3\xa9llo"),  // five characters, six bytes
    refused("fText", "toolong", dao::errFieldTooSmall),
    ok("fMemo", "0042", "0042"),  // text stays text, leading zeros and all
    ok("fMemo", std::string(100000, 'x'), std::string(100000, 'x')),
    ok("fBool", "1", true),
    ok("fBool", "0", false),
    ok("fBool", "True", true),
    ok("fBool", "false", false),
    ok("fBool", 5, true),
    refused("fBool", "maybe", dao::errConversion),
    ok("fSingle", "1.5", 1.5f),
    refused("fSingle", 1e39, dao::errNumericOverflow),
    ok("fDouble", "0.1", 0.1),
    refused("fDouble", "1,5", dao::errConversion),
    ok("fCurrency", "12.3456", Currency{123456}),
    ok("fCurrency", 7, Currency{70000}),
    ok("fDate", "2026-12-12 10:30:00", Date::fromCivil(2026, 12, 12, 10, 30, 0)),
    ok("fDate", "2024-02-29", Date::fromCivil(2024, 2, 29)),
    refused("fDate", "2026-02-30", dao::errConversion),
    refused("fDate", "noon", dao::errConversion),
};

TEST(FieldConversion, AssignmentsConvertOrAreRefusedAndSurviveTheFile) {
    DaoTestFolder folder;
    const auto file = folder / "types.MDB";
    // The file is created with the client password, the same one openClientDatabase uses to open
    // it below.
    dao::createDatabase(file, kTypesTable, dao::kClientPassword);

    // expected[i] is what row i's field must read back after the file is reopened.
    std::vector<std::optional<Variant>> expected;  // per stored row, the value of its field
    {
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("T");
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.field) + " <- " + dao::describe(c.written));
            rs.AddNew();
            // This is read right after AddNew, so it is the field's default, for example 1 for
            // fLong, "dflt" for fText, or Null for fDate.
            const Variant before = rs.Fields(c.field).Value();
            // resumeNext runs the assignment and yields the error number it raised, or 0 when it
            // went through. Both kinds of case are checked the same way.
            const long error = dao::resumeNext([&] { rs.Fields(c.field) = c.written; });
            EXPECT_EQ(error, c.error);
            if (c.error != 0) {
                EXPECT_EQ(rs.Fields(c.field).Value(), before) << "a refused value must not stick";
                expected.emplace_back(before);
            } else {
                EXPECT_EQ(rs.Fields(c.field).Value(), c.stored);
                expected.emplace_back(c.stored);
            }
            // Each row is stored even after a refusal, so the file holds exactly one row per case,
            // in case order.
            rs.Update();
        }
        rs.Close();
        db.Close();
    }

    auto db = openClientDatabase(file);
    auto rs = db.OpenRecordset("T");
    ASSERT_EQ(rs.RecordCount(), static_cast<int>(std::size(kCases)));
    rs.MoveFirst();
    // Row i is compared with the value recorded at write time. A conversion that held in memory
    // but did not survive the encrypted file fails here.
    for (std::size_t i = 0; i < std::size(kCases); ++i, rs.MoveNext()) {
        SCOPED_TRACE(std::string(kCases[i].field) + " <- " + dao::describe(kCases[i].written));
        ASSERT_FALSE(rs.Eof());
        EXPECT_EQ(rs.Fields(kCases[i].field).Value(), *expected[i]);
    }
    // There must be no row beyond the cases.
    EXPECT_TRUE(rs.Eof());
}

// "text" with no size gets 255 characters, while BIGINT maps to Long and NVARCHAR(9) to Memo,
// whatever size it declares.
TEST(FieldConversion, DeclaredTypesMapToFieldTypes) {
    using Kind = dao::FieldType::Kind;
    const std::pair<const char*, dao::FieldType> cases[] = {
        {"TEXT(50)", {Kind::Text, 50}}, {"text", {Kind::Text, 255}}, {"LONGTEXT", {Kind::Memo}},
        {"BYTE", {Kind::Byte}},         {"SHORT", {Kind::Integer}},  {"LONG", {Kind::Long}},
        {"INTEGER", {Kind::Long}},      {"SINGLE", {Kind::Single}},  {"DOUBLE", {Kind::Double}},
        {"CURRENCY", {Kind::Currency}}, {"YESNO", {Kind::Boolean}},  {"BIT", {Kind::Boolean}},
        {"DATETIME", {Kind::DateTime}}, {"BIGINT", {Kind::Long}},    {"NVARCHAR(9)", {Kind::Memo}},
    };
    for (const auto& [declared, type] : cases) {
        EXPECT_EQ(dao::FieldType::fromDeclared(declared), type) << declared;
    }
}

// Currency{-15000} prints "-1.5", so trailing zeros go. The lowest Currency value prints all its
// digits. A date at midnight prints with no time part, and booleans print as True or False.
TEST(FieldConversion, TextFormsOfValues) {
    EXPECT_EQ(Variant(Currency{-15000}).toText(), "-1.5");
    EXPECT_EQ(Variant(Currency{INT64_MIN}).toText(), "-922337203685477.5808");
    EXPECT_EQ(Variant(Date::fromCivil(1899, 12, 30)).toText(), "1899-12-30");
    EXPECT_EQ(Variant(Date::fromCivil(2000, 1, 1, 23, 59, 59)).toText(), "2000-01-01 23:59:59");
    EXPECT_EQ(Variant(0.1).toText(), "0.1");
    EXPECT_EQ(Variant(false).toText(), "False");
}

}  // namespace
