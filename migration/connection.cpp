/*
 * Opens existing SQLite database files as dao Connections and creates new ones from a schema
 * script. The constructor checks the file on disk, opens it, applies an optional key and probes
 * the schema, turning each kind of failure into a DaoError with its own code. A writable
 * connection stays inside one transaction from construction to close(), which first makes each
 * registered ConnectionUser release its statements and then commits, so a connection's writes
 * reach the file together or not at all.
 */
#include "migration/connection.h"

#include <fstream>
#include <system_error>

#include "migration/daoerror.h"

namespace dao {
namespace {

// True only when all 16 header bytes could be read and the first 15 spell the plain SQLite header;
// a shorter file or an encrypted header gives false.
bool isPlainSqliteFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    return in.gcount() == sizeof header && std::string(header, 15) == "SQLite format 3";
}

void applyKey(sqlite3* db, const std::string& password) {
    if (password.empty()) return;
    check(sqlite3_key(db, password.data(), static_cast<int>(password.size())), db, "key");
}

}  // namespace

Connection::Connection(const std::filesystem::path& path, const std::string& password,
                       bool readOnly, bool exclusive)
    : m_path(path.string()) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        throw DaoError(errFileNotFound, "Could not find file '" + m_path + "'.");
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw DaoError(errCannotOpen, "Cannot open '" + m_path + "': not a file.");
    }
    // SQLite takes an empty file for a new, empty database; it is not one.
    if (std::filesystem::file_size(path, ec) == 0 || ec) {
        throw DaoError(errUnrecognizedFormat,
                       "Unrecognized database format '" + m_path + "': the file is empty.");
    }

    sqlite3* raw = nullptr;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(m_path.c_str(), &raw, flags, nullptr);
    // The handle is owned before rc is checked, because a failed open can still return one, and
    // its message then goes into the error.
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        throw DaoError(errCannotOpen, "Cannot open '" + m_path + "' (" +
                                          (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)) + ").");
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 2000);
    applyKey(raw, password);

    // The first read is where a wrong key or a file that is no database shows.
    const int probe =
        sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (probe == SQLITE_NOTADB || probe == SQLITE_CORRUPT) {
        m_db.reset();
        // A key on a file that still starts with the plain header means the file was never
        // encrypted, so the password is reported wrong; without that header the file may be
        // damaged or keyed differently.
        if (!password.empty() && isPlainSqliteFile(path)) {
            throw DaoError(errNotValidPassword,
                           "Not a valid password: '" + m_path + "' is not encrypted.");
        }
        throw DaoError(errUnrecognizedFormat,
                       "Unrecognized database format '" + m_path +
                           "': the file is damaged, is not a database, or has another password.");
    }
    check(probe, raw, m_path);

    // A negative cache_size counts KiB, so this allows about 8 MiB of page cache.
    exec("PRAGMA cache_size = -8192");
    if (exclusive) exec("PRAGMA locking_mode = EXCLUSIVE");
    // The writes of a writable connection reach the file only when close() commits this
    // transaction.
    if (!readOnly) {
        exec("BEGIN");
        m_inTransaction = true;
    }
}

Connection::~Connection() {
    try {
        close();
    } catch (...) {
        // A destructor cannot report; the file keeps its state from before.
    }
}

sqlite3* Connection::handle() const {
    if (!m_db)
        throw DaoError(errObjectInvalid, "Object invalid or no longer set: database closed.");
    return m_db.get();
}

Statement Connection::prepare(std::string_view sql) const { return Statement(handle(), sql); }

void Connection::exec(const std::string& sql) const {
    check(sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, nullptr), m_db.get(), sql);
}

void Connection::close() {
    if (!m_db) return;
    // Open statements would keep the commit from finishing cleanly.
    for (ConnectionUser* user : std::set<ConnectionUser*>(m_users)) user->releaseStatements();
    m_users.clear();

    int rc = SQLITE_OK;
    std::string message;
    if (m_inTransaction) {
        m_inTransaction = false;
        rc = sqlite3_exec(m_db.get(), "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            // The message is read before ROLLBACK, which would replace the handle's error text.
            message = sqlite3_errmsg(m_db.get());
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    // The handle is released even after a failed commit, so the connection ends up closed whether
    // or not close throws; SQLITE_FULL becomes errDiskFull, any other failure errDiskError.
    m_db.reset();
    if (rc != SQLITE_OK) {
        throw DaoError(rc == SQLITE_FULL ? errDiskFull : errDiskError,
                       "The changes to '" + m_path + "' could not be saved (" + message + ").");
    }
}

void createDatabase(const std::filesystem::path& path, const std::string& ddl,
                    const std::string& password) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        throw DaoError(errDatabaseExists, "Database '" + path.string() + "' already exists.");
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.string().c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    struct Closer {
        void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> db(raw);
    try {
        check(rc, raw, path.string());
        applyKey(raw, password);
        // The whole schema runs as one transaction; the newline and semicolon after ddl end its
        // last statement even when it has no semicolon of its own.
        check(
            sqlite3_exec(raw, ("BEGIN;\n" + ddl + "\n;COMMIT;").c_str(), nullptr, nullptr, nullptr),
            raw, "schema");
    } catch (...) {
        // The handle is closed before the half-made file is removed; ec swallows a failed removal,
        // so the rethrown error is the original one.
        db.reset();
        std::filesystem::remove(path, ec);
        throw;
    }
}

}  // namespace dao
