#pragma once
// A prepared SQLite statement, owned. Internal to the database layer.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dao {

class SqliteApi;

// Turns an SQLite result code into a DaoError with the number the callers
// know (3022 duplicate value, 3314 required field Null, 3218 locked, ...).
// SQLITE_OK, SQLITE_ROW and SQLITE_DONE pass.
void check(int rc, sqlite3* db, std::string_view context = {});

class Statement {
  public:
    // Throws DaoError when the SQL does not compile.
    Statement(sqlite3* db, std::string_view sql);

    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // true: a row is available; false: done. Throws DaoError.
    bool step();
    // Makes the statement ready to run again; keeps the bindings.
    void reset() noexcept;

    void bindNull(int index);
    void bindInteger(int index, std::int64_t value);
    void bindReal(int index, double value);
    void bindText(int index, const std::string& value);  // copies the text
    // Binds without a copy: the text must stay unchanged until the statement
    // has been stepped and reset.
    void bindTextRef(int index, const std::string& value);

    int columnCount() const noexcept;
    int columnType(int index) const noexcept;  // SQLITE_NULL, SQLITE_INTEGER, ...
    std::int64_t columnInteger(int index) const noexcept;
    double columnReal(int index) const noexcept;
    std::string columnText(int index) const;

  private:
    struct Finalizer {
        void operator()(sqlite3_stmt* s) const noexcept;
    };
    const SqliteApi* m_api;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    sqlite3* m_db = nullptr;
};

}  // namespace dao
