// SQLCipher looked up at run time: the process's table works, and a library
// that is missing or is not SQLCipher is reported by name instead of crashing.
#include "migration/dao/sqliteapi.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/unusablelibraries.h"

namespace dao {
namespace {

TEST(SqliteApi, TheProcessTableDrivesTheRealLibrary) {
    const SqliteApi& api = SqliteApi::get();
    EXPECT_EQ(SqliteApi::loaded(), &api) << "one table per process";

    sqlite3* db = nullptr;
    ASSERT_EQ(api.openV2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(api.key(db, "pw", 2), SQLITE_OK) << "the library has the codec";
    ASSERT_EQ(api.exec(db, "CREATE TABLE t(a TEXT); INSERT INTO t VALUES('x')", nullptr, nullptr,
                       nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(api.prepareV2(db, "SELECT a FROM t", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(api.step(stmt), SQLITE_ROW);
    EXPECT_EQ(api.columnType(stmt, 0), SQLITE_TEXT);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(api.columnText(stmt, 0))), "x");
    EXPECT_EQ(api.step(stmt), SQLITE_DONE);
    EXPECT_EQ(api.finalize(stmt), SQLITE_OK);
    EXPECT_EQ(api.closeV2(db), SQLITE_OK);
}

TEST(SqliteApi, UnusableLibrariesAreRefusedByName) {
    kelvo::test::expectUnusableLibrariesRefusedByName<SqliteApi>("sqlite3_open_v2");
}

}  // namespace
}  // namespace dao
