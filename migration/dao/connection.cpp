/*
 * Opens existing SQLite database files as dao Connections and creates new ones from a schema
 * script, making every engine call through a SqliteApi table. The constructor checks the file,
 * opens it, applies an optional key and probes the schema, mapping each failure to a DaoError. A
 * writable connection holds one transaction until close(). Each use of the connection first
 * settles it, and the first error of kind Failure that fail() meets is kept. From then on, exec
 * and throwIfFailed rethrow it, and close() rolls back instead of committing.
 */
#include "migration/dao/connection.h"

#include <fstream>
#include <system_error>

#include "migration/dao/daoerror.h"
#include "migration/dao/engineerror.h"
#include "migration/dao/readahead.h"
#include "migration/dao/sqliteapi.h"

namespace dao {
namespace {

// True only when all 16 header bytes were read and the first 15 spell the plain SQLite header;
// shorter or encrypted files give false.
bool isPlainSqliteFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    return in.gcount() == sizeof header && std::string(header, 15) == "SQLite format 3";
}

void applyKey(const SqliteApi& api, sqlite3* db, const std::string& password) {
    if (password.empty()) return;
    check(api.key(db, password.data(), static_cast<int>(password.size())), db, "key");
}

}  // namespace

// Handles exist only once the table has been loaded.
void Connection::Closer::operator()(sqlite3* db) const noexcept {
    SqliteApi::loaded()->closeV2(db);
}

Connection::Connection(const std::filesystem::path& path, const std::string& password,
                       bool readOnly, bool exclusive)
    : m_api(&SqliteApi::get()), m_path(path.string()) {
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
    const int rc = m_api->openV2(m_path.c_str(), &raw, flags, nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        throw DaoError(errCannotOpen, "Cannot open '" + m_path + "' (" +
                                          (raw ? m_api->errmsg(raw) : m_api->errstr(rc)) + ").");
    }
    m_api->extendedResultCodes(raw, 1);
    m_api->busyTimeout(raw, 2000);
    applyKey(*m_api, raw, password);

    // The first read is where a wrong key or a file that is no database shows.
    const int probe =
        m_api->exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (probe == SQLITE_NOTADB || probe == SQLITE_CORRUPT) {
        m_db.reset();
        // A key on a file that still starts with the plain header means it was never encrypted, so
        // the password is reported wrong rather than the file.
        if (!password.empty() && isPlainSqliteFile(path)) {
            throw DaoError(errNotValidPassword,
                           "Not a valid password: '" + m_path + "' is not encrypted.");
        }
        throw DaoError(errUnrecognizedFormat,
                       "Unrecognized database format '" + m_path +
                           "': the file is damaged, is not a database, or has another password.");
    }
    check(probe, raw, m_path);

    exec("PRAGMA cache_size = -8192");
    if (exclusive) exec("PRAGMA locking_mode = EXCLUSIVE");
    // The writes of a writable connection reach the file only if close(true) commits this
    // transaction.
    if (!readOnly) {
        exec("BEGIN");
        m_inTransaction = true;
    }
}

Connection::~Connection() {
    try {
        // Passing false means that destroying a connection discards its open transaction; only an
        // explicit close(true) saves it.
        close(false);
    } catch (...) {
        // A destructor cannot report; the file keeps its state from before.
    }
}

void Connection::settleReadAhead() const noexcept {
    // The reader's own steps use the connection too.
    if (!m_readAhead->onReaderThread()) m_readAhead->stop();
}

sqlite3* Connection::handle() const {
    settle();
    if (!m_db)
        throw DaoError(errObjectInvalid, "Object invalid or no longer set: database closed.");
    return m_db.get();
}

Statement Connection::prepare(std::string_view sql) { return Statement(*this, sql); }

void Connection::exec(const std::string& sql) {
    throwIfFailed();  // settles the connection first
    const int rc = m_api->exec(handle(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql);
}

void Connection::fail(int rc, std::string_view context) {
    DaoError error = engineError(rc, handle(), context);
    // Only the first error of kind Failure is kept; later errors are thrown but do not replace it.
    if (!m_failure && error.kind() == ErrorKind::Failure) m_failure.emplace(error);
    throw error;
}

void Connection::throwIfFailed() const {
    settle();
    if (m_failure) throw *m_failure;
}

void Connection::close(bool keepChanges) {
    settle();
    if (!m_db) return;
    // Open statements would keep the commit from finishing cleanly.
    for (ConnectionUser* user : std::set<ConnectionUser*>(m_users)) user->releaseStatements();
    m_users.clear();

    // A kept failure is thrown by close even when nothing else fails here.
    std::optional<DaoError> error = m_failure;
    if (m_inTransaction) {
        m_inTransaction = false;
        // After a failure nothing of the transaction may reach the file.
        const bool commit = keepChanges && !error;
        const int rc =
            commit ? m_api->exec(m_db.get(), "COMMIT", nullptr, nullptr, nullptr) : SQLITE_OK;
        if (rc != SQLITE_OK) {
            error.emplace(engineError(rc, m_db.get(), "saving the changes to '" + m_path + "'"));
        }
        // The engine may have rolled back on its own already; then this fails
        // harmlessly.
        if (!commit || error) m_api->exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The handle is released before any throw, so the connection is closed either way.
    m_db.reset();
    if (error) throw *error;
}

void createDatabase(const std::filesystem::path& path, const std::string& ddl,
                    const std::string& password) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        throw DaoError(errDatabaseExists, "Database '" + path.string() + "' already exists.");
    }
    const SqliteApi& api = SqliteApi::get();
    sqlite3* raw = nullptr;
    const int rc = api.openV2(path.string().c_str(), &raw,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    struct Closer {
        const SqliteApi* api;
        void operator()(sqlite3* db) const noexcept { api->closeV2(db); }
    };
    // The local Closer keeps the table taken by get(), so the handle is closed through it on every
    // path, even when the open failed but returned a handle.
    std::unique_ptr<sqlite3, Closer> db(raw, Closer{&api});
    try {
        check(rc, raw, path.string());
        applyKey(api, raw, password);
        // The whole schema runs as one transaction; the newline and semicolon after ddl end its
        // last statement even when it has no semicolon of its own.
        check(api.exec(raw, ("BEGIN;\n" + ddl + "\n;COMMIT;").c_str(), nullptr, nullptr, nullptr),
              raw, "schema");
    } catch (...) {
        // The handle is closed before the half-made file is removed; ec swallows a failed removal,
        // so the original error is the one rethrown.
        db.reset();
        std::filesystem::remove(path, ec);
        throw;
    }
}

}  // namespace dao
