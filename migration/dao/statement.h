#pragma once
// A prepared SQLite statement, owned. Internal to the database layer.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "migration/dao/daoerror.h"

namespace dao {

class Connection;
class SqliteApi;

class Statement {
  public:
    // A statement on `connection`: an error of kind Failure on it is noted
    // on the connection, and once the connection has one, every step throws
    // it. Throws DaoError when the SQL does not compile.
    Statement(Connection& connection, std::string_view sql);

    ~Statement();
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
    // Throws DaoError 7 when the engine has no memory for the text.
    std::string columnText(int index) const;
    // The same without throwing the engine's lack of memory: nothing then,
    // and the connection does not keep it as a failure. Throws
    // std::bad_alloc.
    std::optional<std::string> columnTextIfConverted(int index) const;

  private:
    void checkBind(int rc) const;
    // The handle, once the connection is this thread's to use.
    sqlite3_stmt* stmt() const noexcept;

    struct Finalizer {
        void operator()(sqlite3_stmt* s) const noexcept;
    };
    const SqliteApi* m_api;
    Connection* m_connection;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
};

}  // namespace dao
