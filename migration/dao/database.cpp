/*
 * Wraps a shared Connection as the client's database object. Each method first checks through
 * connection() that the file is still open, then passes the work to the connection or to a
 * Recordset that shares it.
 */
#include "migration/dao/database.h"

#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/statement.h"

namespace dao {

Database::Database(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}

Database::~Database() { rollBack(); }

Database::Database(Database&&) noexcept = default;

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // The file being replaced closes without its changes before the other's connection is
        // taken, so moving over an open Database never commits it.
        rollBack();
        m_connection = std::move(other.m_connection);
    }
    return *this;
}

Connection& Database::connection() const {
    if (!m_connection || !m_connection->isOpen()) {
        throw DaoError(errObjectInvalid, "Object invalid or no longer set: database closed.");
    }
    return *m_connection;
}

const std::string& Database::Name() const { return connection().path(); }

Recordset Database::OpenRecordset(const std::string& table, int type) {
    // Called only for its check: a closed database throws 3420 before the type is looked at.
    connection();
    if (type != dbOpenTable) {
        throw DaoError(errInvalidArgument,
                       "Invalid argument: only table-type recordsets are offered.");
    }
    return Recordset(m_connection, table);
}

std::vector<std::string> Database::TableNames() {
    Statement list = connection().prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE "
        "'\\' "
        "ORDER BY rowid");
    std::vector<std::string> names;
    while (list.step()) names.push_back(list.columnText(0));
    return names;
}

void Database::Execute(const std::string& sql) { connection().exec(sql); }

void Database::Close() {
    if (!m_connection) return;
    // Moved out first, so that a later Close or Discard finds no connection and returns, even when
    // close throws.
    auto connection = std::move(m_connection);
    connection->close(true);
}

void Database::Discard() {
    if (!m_connection) return;
    auto connection = std::move(m_connection);
    connection->close(false);
}

void Database::rollBack() noexcept {
    try {
        // Discard can throw the connection's earlier failure; swallowing it here lets the
        // destructor and move assignment stay noexcept.
        Discard();
    } catch (...) {
        // Nothing to report to from here; the file keeps its earlier state.
    }
}

}  // namespace dao
