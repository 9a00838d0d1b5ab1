#pragma once
// The database engine: one object for the whole program, created on first
// use and kept until exit, with its one default workspace. Every client
// database is opened through DBEngine::instance().Workspaces(0).
#include <string>

#include "migration/dao/database.h"

namespace dao {

// How OpenDatabase opens a file; {} is shared and read-write. Written with
// designated initialisers: OpenDatabase(path, {.readOnly = true}, connect).
struct OpenOptions {
    // No other connection may read or write the file while it is open.
    bool exclusive = false;
    // Nothing can be written, and no transaction is held open.
    bool readOnly = false;
};

class Workspace {
  public:
    // Opens an existing database file. `connect` is the client's connect
    // string, "MS Access;PWD=<password>": its PWD item is the file's key.
    // Throws DaoError: 3024 missing file (none is created), 3031 / 3343 not a
    // database of this password, 3051 cannot open.
    Database OpenDatabase(const std::string& path, OpenOptions options = {},
                          const std::string& connect = {});
};

class DBEngine {
  public:
    static DBEngine& instance();

    // Only workspace 0 exists; any other index throws 3265.
    Workspace& Workspaces(int index);

  private:
    DBEngine() = default;
    Workspace m_default;
};

// The PWD item of a connect string ("" when there is none).
std::string connectPassword(const std::string& connect);

}  // namespace dao
