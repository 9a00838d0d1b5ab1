#include "migration/dao/statement.h"

#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/sqliteapi.h"

namespace dao {
namespace {

constexpr const char* kDuplicate =
    "The changes you requested to the table were not successful because they would create "
    "duplicate values in the index or primary key";
constexpr const char* kLocked = "Could not update; currently locked";

constexpr EngineErrorRow kEngineErrors[] = {
    // A value or a record that the table refuses.
    {SQLITE_CONSTRAINT_UNIQUE, errDuplicateValue, kDuplicate},
    {SQLITE_CONSTRAINT_PRIMARYKEY, errDuplicateValue, kDuplicate},
    {SQLITE_CONSTRAINT_ROWID, errDuplicateValue, kDuplicate},
    {SQLITE_CONSTRAINT_NOTNULL, errRequiredNull, "A required field cannot contain a Null value"},
    {SQLITE_CONSTRAINT, errValidationRule,
     "One or more values are prohibited by the table's rules"},
    {SQLITE_TOOBIG, errFieldTooSmall,
     "The field is too small to accept the amount of data you attempted to add"},
    {SQLITE_MISMATCH, errConversion, "Data type conversion error"},
    // The storage or the engine failing.
    {SQLITE_IOERR_NOMEM, errOutOfMemory, "Out of memory"},
    {SQLITE_IOERR_READ, errDiskError, "Disk or network error: a read failed"},
    {SQLITE_IOERR_SHORT_READ, errDiskError, "Disk or network error: a read came back short"},
    {SQLITE_IOERR_WRITE, errDiskError, "Disk or network error: a write failed"},
    {SQLITE_IOERR_FSYNC, errDiskError, "Disk or network error: a flush to the disk failed"},
    {SQLITE_IOERR_DIR_FSYNC, errDiskError,
     "Disk or network error: a flush of the folder to the disk failed"},
    {SQLITE_IOERR_TRUNCATE, errDiskError, "Disk or network error: a file could not be truncated"},
    {SQLITE_IOERR_DELETE, errDiskError, "Disk or network error: a file could not be deleted"},
    {SQLITE_IOERR, errDiskError, "Disk or network error"},
    {SQLITE_FULL, errDiskFull, "Not enough space on disk"},
    {SQLITE_CANTOPEN, errCannotOpen, "Cannot open the database file or its journal"},
    {SQLITE_NOMEM, errOutOfMemory, "Out of memory"},
    {SQLITE_CORRUPT, errUnrecognizedFormat, "Unrecognized database format: the file is damaged"},
    {SQLITE_NOTADB, errUnrecognizedFormat, "Unrecognized database format"},
    {SQLITE_READONLY, errReadOnly, "Cannot update. Database or object is read-only"},
    {SQLITE_BUSY, errLocked, kLocked},
    {SQLITE_LOCKED, errLocked, kLocked},
    {SQLITE_PROTOCOL, errLocked, "Could not update; currently locked (lock protocol error)"},
};

}  // namespace

std::span<const EngineErrorRow> engineErrorTable() noexcept { return kEngineErrors; }

EngineErrorRow placeEngineError(int code) noexcept {
    for (const EngineErrorRow& row : kEngineErrors) {
        if (row.code == code) return row;
    }
    for (const EngineErrorRow& row : kEngineErrors) {
        if (row.code == (code & 0xff)) return row;
    }
    return {code, errEngine, "Database engine error"};
}

DaoError engineError(int rc, sqlite3* db, std::string_view context) {
    const SqliteApi& api = SqliteApi::get();
    // The handle's extended code says more, when it is about this error.
    int code = rc;
    if (db != nullptr) {
        const int extended = api.extendedErrcode(db);
        if ((extended & 0xff) == (rc & 0xff)) code = extended;
    }
    std::string detail = db != nullptr ? api.errmsg(db) : api.errstr(rc);
    if (!context.empty()) detail = std::string(context) + ": " + detail;
    const EngineErrorRow row = placeEngineError(code);
    return DaoError(row.number, std::string(row.text) + " (" + detail + ", engine code " +
                                    std::to_string(code) + ").");
}

void check(int rc, sqlite3* db, std::string_view context) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    throw engineError(rc, db, context);
}

// Statements exist only once the table has been loaded.
void Statement::Finalizer::operator()(sqlite3_stmt* s) const noexcept {
    SqliteApi::loaded()->finalize(s);
}

Statement::Statement(Connection& connection, std::string_view sql)
    : m_api(&SqliteApi::get()), m_connection(&connection) {
    m_connection->throwIfFailed();
    sqlite3_stmt* raw = nullptr;
    const int rc = m_api->prepareV2(m_connection->handle(), sql.data(),
                                    static_cast<int>(sql.size()), &raw, nullptr);
    m_stmt.reset(raw);
    if (rc != SQLITE_OK) m_connection->fail(rc, sql);
}

sqlite3_stmt* Statement::stmt() const noexcept {
    m_connection->settle();
    return m_stmt.get();
}

Statement::~Statement() {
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
    checkBind(m_api->bindText(stmt(), index, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT));
}

void Statement::bindTextRef(int index, const std::string& value) {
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
    const int size = m_api->columnBytes(stmt(), index);
    if (text != nullptr) return std::string(text, static_cast<std::size_t>(size));
    // No text because the engine ran out of memory converting the value:
    // reading it as empty would carry a wrong value.
    if ((m_api->extendedErrcode(m_connection->handle()) & 0xff) == SQLITE_NOMEM) {
        return std::nullopt;
    }
    return std::string();
}

std::string Statement::columnText(int index) const {
    if (auto text = columnTextIfConverted(index)) return std::move(*text);
    m_connection->fail(SQLITE_NOMEM);
}

}  // namespace dao
