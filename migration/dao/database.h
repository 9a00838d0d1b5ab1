#pragma once
// An open database file of the client (Master.MDB, Contacts.MDB, ...). Opened
// through DBEngine::Workspaces(0).OpenDatabase. Its changes become durable
// only when Close() commits them (see Connection): a Database destroyed or
// assigned over without Close() closes without its changes, as Discard()
// does, so that an error thrown half-way through a series of writes leaves
// the file as it was. Throws DaoError.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "migration/dao/recordset.h"

namespace dao {

class Connection;

class Database {
  public:
    explicit Database(std::shared_ptr<Connection> connection);
    // Closes without the changes, unless Close() committed them. Never throws.
    ~Database();
    Database(Database&&) noexcept;
    // Closes this file without its changes (unless committed), then takes the other's.
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& Name() const;  // the file's path

    // A table-type recordset (type 1, the only type offered) over one table;
    // 3011 when the table does not exist, 3001 for another type.
    Recordset OpenRecordset(const std::string& table, int type = dbOpenTable);

    // The names of the file's tables, in the order they were created (the
    // engine's own catalogue tables left out).
    std::vector<std::string> TableNames();

    // Runs SQL statements on the file (schema and data set-up in tools and tests).
    void Execute(const std::string& sql);

    // Closes the file's recordsets, commits and closes. Throws DaoError when
    // the changes could not be written, or when a failure of the disk or the
    // engine came before; the file then keeps its state from before it was
    // opened. Closing twice does nothing.
    void Close();
    // Closes the file's recordsets and closes without the changes: the file
    // keeps its state from before it was opened. Throws DaoError as Close()
    // does after a failure.
    void Discard();

  private:
    Connection& connection() const;  // throws 3420 once closed
    void rollBack() noexcept;        // Discard() without its error
    std::shared_ptr<Connection> m_connection;
};

// The rollback journal that the engine keeps beside the database file `file`
// while a transaction runs ("<file>-journal"). A journal left by a process
// killed in a transaction is played back into whatever file next bears the
// name.
inline std::filesystem::path journalOf(const std::filesystem::path& file) {
    std::filesystem::path journal = file;
    journal += "-journal";
    return journal;
}

}  // namespace dao
