/*
 * Wraps one prepared statement on a connection. Each engine call goes through the process's
 * function table, each use of the handle first lets the connection settle, and each failing result
 * code goes to the connection's fail.
 */
#include "migration/dao/statement.h"

#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/sqliteapi.h"

namespace dao {

// Statements exist only once the table has been loaded.
void Statement::Finalizer::operator()(sqlite3_stmt* s) const noexcept {
    SqliteApi::loaded()->finalize(s);
}

Statement::Statement(Connection& connection, std::string_view sql)
    : m_api(&SqliteApi::get()), m_connection(&connection) {
    // A connection that has already failed throws here, before anything is prepared.
    m_connection->throwIfFailed();
    sqlite3_stmt* raw = nullptr;
    const int rc = m_api->prepareV2(m_connection->handle(), sql.data(),
                                    static_cast<int>(sql.size()), &raw, nullptr);
    // Owned before the result is checked, so a handle returned alongside an error is still
    // finalized when fail throws.
    m_stmt.reset(raw);
    if (rc != SQLITE_OK) m_connection->fail(rc, sql);
}

sqlite3_stmt* Statement::stmt() const noexcept {
    m_connection->settle();
    return m_stmt.get();
}

Statement::~Statement() {
    // Settles the connection before the Finalizer runs on the handle; a moved-from statement holds
    // no handle and skips this.
    if (m_stmt) m_connection->settle();
}

bool Statement::step() {
    m_connection->throwIfFailed();
    const int rc = m_api->step(stmt());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Leave the statement reusable after a refused row.
    m_api->reset(stmt());
    m_connection->fail(rc);
}

void Statement::checkBind(int rc) const {
    if (rc != SQLITE_OK) m_connection->fail(rc);
}

void Statement::reset() noexcept { m_api->reset(stmt()); }

void Statement::bindNull(int index) { checkBind(m_api->bindNull(stmt(), index)); }

void Statement::bindInteger(int index, std::int64_t value) {
    checkBind(m_api->bindInt64(stmt(), index, value));
}

void Statement::bindReal(int index, double value) {
    checkBind(m_api->bindDouble(stmt(), index, value));
}

void Statement::bindText(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes the engine copy the text during the call, so the string may change or
    // go right after it.
    checkBind(m_api->bindText(stmt(), index, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT));
}

void Statement::bindTextRef(int index, const std::string& value) {
    // With SQLITE_STATIC the engine keeps this pointer and reads the text when the statement
    // steps.
    checkBind(m_api->bindText(stmt(), index, value.data(), static_cast<int>(value.size()),
                              SQLITE_STATIC));
}

int Statement::columnCount() const noexcept { return m_api->columnCount(stmt()); }

int Statement::columnType(int index) const noexcept { return m_api->columnType(stmt(), index); }

std::int64_t Statement::columnInteger(int index) const noexcept {
    return m_api->columnInt64(stmt(), index);
}

double Statement::columnReal(int index) const noexcept {
    return m_api->columnDouble(stmt(), index);
}

std::optional<std::string> Statement::columnTextIfConverted(int index) const {
    const auto* text = reinterpret_cast<const char*>(m_api->columnText(stmt(), index));
    // Read after the text, so the byte count is that of the converted text.
    const int size = m_api->columnBytes(stmt(), index);
    if (text != nullptr) return std::string(text, static_cast<std::size_t>(size));
    // No text because the engine ran out of memory converting the value:
    // reading it as empty would carry a wrong value.
    if ((m_api->extendedErrcode(m_connection->handle()) & 0xff) == SQLITE_NOMEM) {
        return std::nullopt;
    }
    // A null pointer with no out-of-memory code, as for a NULL value, reads as empty text.
    return std::string();
}

std::string Statement::columnText(int index) const {
    if (auto text = columnTextIfConverted(index)) return std::move(*text);
    m_connection->fail(SQLITE_NOMEM);
}

}  // namespace dao
