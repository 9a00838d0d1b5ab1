/*
 * Maps SQLite result codes to the layer's DaoError numbers and words. engineError picks the most
 * precise code the handle offers, placeEngineError looks it up in one table, first as an exact
 * code and then by the primary code in its low byte, and check throws the result for any code
 * other than success, a row or done. A code that no row places becomes errEngine, which counts as
 * a Failure.
 */
#include "migration/dao/engineerror.h"

#include <string>

#include "migration/dao/sqliteapi.h"

namespace dao {
namespace {

constexpr const char* kDuplicate =
    "The changes you requested to the table were not successful because they would create "
    "duplicate values in the index or primary key";
constexpr const char* kLocked = "Could not update; currently locked";

// An exact extended code is matched before any primary one: SQLITE_CONSTRAINT_UNIQUE finds its own
// row on the first pass, while another constraint code, such as a failed CHECK, reaches the
// SQLITE_CONSTRAINT row only on the second pass and becomes 3317.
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
    // The primary code is the low byte of an extended one, so an I/O code without its own row,
    // such as SQLITE_IOERR_SEEK, lands on the SQLITE_IOERR row and becomes 3043.
    for (const EngineErrorRow& row : kEngineErrors) {
        if (row.code == (code & 0xff)) return row;
    }
    return {code, errEngine, "Database engine error"};
}

DaoError engineError(int rc, sqlite3* db, std::string_view context) {
    const SqliteApi& api = SqliteApi::get();
    // The handle's extended code says more, when it is about this error.
    int code = rc;
    // The handle's extended code belongs to its last call, so it replaces rc only when its primary
    // part equals rc's; a code left over from some other call is not reported in rc's place.
    if (db != nullptr) {
        const int extended = api.extendedErrcode(db);
        if ((extended & 0xff) == (rc & 0xff)) code = extended;
    }
    // Without a handle, only the engine's generic words for rc are at hand.
    std::string detail = db != nullptr ? api.errmsg(db) : api.errstr(rc);
    if (!context.empty()) detail = std::string(context) + ": " + detail;
    const EngineErrorRow row = placeEngineError(code);
    // The text reads, for example, "Out of memory (<engine message>, engine code 7)." with the
    // row's words first and the code that was looked up last.
    return DaoError(row.number, std::string(row.text) + " (" + detail + ", engine code " +
                                    std::to_string(code) + ").");
}

void check(int rc, sqlite3* db, std::string_view context) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    throw engineError(rc, db, context);
}

}  // namespace dao
