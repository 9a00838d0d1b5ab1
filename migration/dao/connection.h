#pragma once
// One open database file: the SQLite handle, keyed with the database's
// password, and the write transaction that makes the file's changes durable
// all at once. Internal to the database layer; Database and its Recordsets
// share it.
//
// Durability: a read-write connection runs inside one transaction from open
// to close. Each statement still succeeds or fails on its own, but nothing
// reaches the file for good before close(true) commits, so a process killed
// half-way, or a connection let go without that commit, leaves the file as it
// was, and a long copy pays no flush per row.
//
// Failures: after an error of kind Failure (the disk is full, an I/O error,
// a damaged page, no memory) the engine no longer vouches for the
// transaction. The connection keeps that first failure: every later
// statement on it throws it, and close() rolls the transaction back instead
// of committing and throws it, so the file keeps its state from before the
// open. Refusals of a value or a record leave the connection sound.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "migration/dao/statement.h"

namespace dao {

class ReadAhead;

// Something that holds statements on a connection and must let go of them
// before the connection closes (an open recordset).
class ConnectionUser {
  public:
    virtual void releaseStatements() noexcept = 0;

  protected:
    ~ConnectionUser() = default;
};

class Connection {
  public:
    // Opens an existing database file. Throws DaoError: 3024 when the file
    // does not exist (nothing is created), 3031 when it is a database without
    // the password, 3343 when it is no database or is keyed with another
    // password, 3051 when it cannot be opened.
    Connection(const std::filesystem::path& path, const std::string& password, bool readOnly,
               bool exclusive);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const noexcept { return m_db != nullptr; }
    const std::string& path() const noexcept { return m_path; }
    sqlite3* handle() const;  // throws DaoError 3420 once closed

    Statement prepare(std::string_view sql);
    void exec(const std::string& sql);

    // Throws the DaoError of the engine's result code `rc` (with `context`),
    // keeping it first as the connection's failure when it is of kind
    // Failure and the first one.
    [[noreturn]] void fail(int rc, std::string_view context = {});
    // Throws the connection's failure, if it has one.
    void throwIfFailed() const;

    // With `keepChanges`, commits and closes; after a failure, or without
    // `keepChanges`, rolls back and closes. The handle is closed either way.
    // When the commit fails, or there was a failure, the file keeps its
    // state from before the open and DaoError is thrown (the failure's own).
    // Closing a closed connection does nothing. A connection destroyed while
    // open rolls back.
    void close(bool keepChanges);

    // While a ReadAhead reads on its thread, the connection is that
    // thread's: every other use stops it first (settle()). One at a time.
    void beginReadAhead(ReadAhead* reader) noexcept {
        settle();
        m_readAhead = reader;
    }
    void endReadAhead(const ReadAhead* reader) noexcept {
        if (m_readAhead == reader) m_readAhead = nullptr;
    }
    // Stops a ReadAhead reading on another thread, so that the calling
    // thread may use the connection. Every use of the handle, by this class
    // and by Statement, begins here.
    void settle() const noexcept {
        if (m_readAhead != nullptr) settleReadAhead();
    }

    void attach(ConnectionUser* user) { m_users.insert(user); }
    void detach(ConnectionUser* user) noexcept { m_users.erase(user); }

  private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    void settleReadAhead() const noexcept;

    const SqliteApi* m_api;
    std::unique_ptr<sqlite3, Closer> m_db;
    std::string m_path;
    bool m_inTransaction = false;
    std::optional<DaoError> m_failure;
    std::set<ConnectionUser*> m_users;
    ReadAhead* m_readAhead = nullptr;
};

// Creates a new encrypted database file from DDL (one or more statements).
// Refuses an existing file (3204); leaves no file behind when the DDL fails;
// 3051 when the database engine cannot be loaded.
void createDatabase(const std::filesystem::path& path, const std::string& ddl,
                    const std::string& password);

}  // namespace dao
