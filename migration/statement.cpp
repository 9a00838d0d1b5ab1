/*
 * Wraps a prepared statement made through the process's SqliteApi table and passes each result
 * code to check(), which turns a failing code into a DaoError. check() picks the number from the
 * extended code for the unique, primary key, rowid and not-null constraints, and otherwise from
 * the low byte of the code it was given.
 */
#include "migration/statement.h"

#include "migration/daoerror.h"
#include "migration/sqliteapi.h"

namespace dao {

void check(int rc, sqlite3* db, std::string_view context) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    const SqliteApi& api = SqliteApi::get();
    // With a connection, the extended code and message are read from it; with none, the given code
    // and its generic text are used.
    const int extended = db != nullptr ? api.extendedErrcode(db) : rc;
    std::string detail = db != nullptr ? api.errmsg(db) : api.errstr(rc);
    if (!context.empty()) detail = std::string(context) + ": " + detail;

    long number = errEngine;
    std::string text;
    // Example: a CHECK violation gives SQLITE_CONSTRAINT_CHECK, which matches no case here, so the
    // low byte of rc, SQLITE_CONSTRAINT, yields errValidationRule; SQLITE_CONSTRAINT_UNIQUE yields
    // errDuplicateValue.
    switch (extended) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
        case SQLITE_CONSTRAINT_ROWID:
            number = errDuplicateValue;
            text =
                "The changes you requested to the table were not successful because they "
                "would create duplicate values in the index or primary key";
            break;
        case SQLITE_CONSTRAINT_NOTNULL:
            number = errRequiredNull;
            text = "A required field cannot contain a Null value";
            break;
        default:
            switch (rc & 0xff) {
                case SQLITE_CONSTRAINT:
                    number = errValidationRule;
                    text = "One or more values are prohibited by the table's rules";
                    break;
                case SQLITE_BUSY:
                case SQLITE_LOCKED:
                    number = errLocked;
                    text = "Could not update; currently locked";
                    break;
                case SQLITE_READONLY:
                    number = errReadOnly;
                    text = "Cannot update. Database or object is read-only";
                    break;
                case SQLITE_FULL:
                    number = errDiskFull;
                    text = "Disk full";
                    break;
                case SQLITE_IOERR:
                    number = errDiskError;
                    text = "Disk or network error";
                    break;
                case SQLITE_NOTADB:
                case SQLITE_CORRUPT:
                    number = errUnrecognizedFormat;
                    text = "Unrecognized database format";
                    break;
                case SQLITE_CANTOPEN:
                    number = errCannotOpen;
                    text = "Cannot open the database file";
                    break;
                default:
                    text = "Database engine error";
                    break;
            }
    }
    // The fixed text comes first, and the engine's detail, prefixed with the context when one is
    // given, follows in parentheses.
    throw DaoError(number, text + " (" + detail + ").");
}

// Statements exist only once the table has been loaded.
void Statement::Finalizer::operator()(sqlite3_stmt* s) const noexcept {
    // unique_ptr calls this only for a non-null statement.
    SqliteApi::loaded()->finalize(s);
}

Statement::Statement(sqlite3* db, std::string_view sql) : m_api(&SqliteApi::get()), m_db(db) {
    sqlite3_stmt* raw = nullptr;
    // The byte length lets sql come from a string_view with no terminator; the tail is not asked
    // for, so any text after the first statement is not compiled.
    const int rc = m_api->prepareV2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // Owned before check() can throw, so whatever prepare left behind is finalized either way.
    m_stmt.reset(raw);
    // The SQL itself is the context, so the error names the statement that failed to compile.
    check(rc, db, sql);
}

bool Statement::step() {
    const int rc = m_api->step(m_stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Leave the statement reusable after a refused row.
    m_api->reset(m_stmt.get());
    check(rc, m_db);
    return false;
}

void Statement::reset() noexcept { m_api->reset(m_stmt.get()); }

void Statement::bindNull(int index) { check(m_api->bindNull(m_stmt.get(), index), m_db); }

void Statement::bindInteger(int index, std::int64_t value) {
    check(m_api->bindInt64(m_stmt.get(), index, value), m_db);
}

void Statement::bindReal(int index, double value) {
    check(m_api->bindDouble(m_stmt.get(), index, value), m_db);
}

void Statement::bindText(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning.
    check(m_api->bindText(m_stmt.get(), index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT),
          m_db);
}

void Statement::bindTextRef(int index, const std::string& value) {
    // SQLITE_STATIC has SQLite read the caller's bytes when the statement runs.
    check(m_api->bindText(m_stmt.get(), index, value.data(), static_cast<int>(value.size()),
                          SQLITE_STATIC),
          m_db);
}

int Statement::columnCount() const noexcept { return m_api->columnCount(m_stmt.get()); }

int Statement::columnType(int index) const noexcept {
    return m_api->columnType(m_stmt.get(), index);
}

std::int64_t Statement::columnInteger(int index) const noexcept {
    return m_api->columnInt64(m_stmt.get(), index);
}

double Statement::columnReal(int index) const noexcept {
    return m_api->columnDouble(m_stmt.get(), index);
}

std::string Statement::columnText(int index) const {
    const auto* text = reinterpret_cast<const char*>(m_api->columnText(m_stmt.get(), index));
    // Asked after columnText, so the count is the byte length of the text form; using it also
    // keeps embedded zero bytes.
    const int size = m_api->columnBytes(m_stmt.get(), index);
    // A NULL column gives a null pointer and so an empty string, the same as empty text;
    // columnType tells the two apart.
    return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace dao
