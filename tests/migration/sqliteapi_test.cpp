// SQLCipher looked up at run time: the process's table works, and a library
// that is missing or is not SQLCipher is reported by name instead of crashing.
#include "migration/dao/sqliteapi.h"

#include <gtest/gtest.h>

#include <string>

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

// How a library is refused, and in which words, is SharedLibrary's; here the
// table refuses and passes the reason on, naming its own first function.
TEST(SqliteApi, UnusableLibrariesAreRefusedByName) {
    struct Case {
        const char* library;
        std::string expected;  // part of the reason
    };
    const Case cases[] = {
        {"libkelvo-nonexistent.so.0", "cannot load libkelvo-nonexistent.so.0"},
        {"libm.so.6", "libm.so.6 lacks sqlite3_open_v2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        std::string error;
        EXPECT_FALSE(SqliteApi::open(c.library, &error).has_value());
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace dao
