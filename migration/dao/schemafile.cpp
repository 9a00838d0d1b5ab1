/*
 * Opens client database files through the engine's first workspace with the client's connect
 * string, and creates them by reading a whole schema file into one DDL string for createDatabase.
 */
#include "migration/dao/schemafile.h"

#include <fstream>
#include <sstream>

#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/dbengine.h"

namespace dao {

Database openClientDatabase(const std::filesystem::path& path) {
    return DBEngine::instance().Workspaces(0).OpenDatabase(path.string(), {}, kClientConnect);
}

void createDatabaseFromSchema(const std::filesystem::path& path,
                              const std::filesystem::path& schemaFile,
                              const std::string& password) {
    std::ifstream in(schemaFile);
    // A missing or unreadable schema file throws errFileNotFound before any database is made.
    if (!in) throw DaoError(errFileNotFound, "Could not find file '" + schemaFile.string() + "'.");
    std::ostringstream ddl;
    ddl << in.rdbuf();
    createDatabase(path, ddl.str(), password);
}

}  // namespace dao
