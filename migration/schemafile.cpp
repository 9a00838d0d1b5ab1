/*
 * Reads the whole schema file as text and creates the database at path from it with createDatabase
 * and the password; a file that cannot be opened throws DaoError errFileNotFound.
 */
#include "migration/schemafile.h"

#include <fstream>
#include <sstream>

#include "migration/connection.h"
#include "migration/daoerror.h"

namespace dao {

void createDatabaseFromSchema(const std::filesystem::path& path,
                              const std::filesystem::path& schemaFile,
                              const std::string& password) {
    std::ifstream in(schemaFile);
    if (!in) throw DaoError(errFileNotFound, "Could not find file '" + schemaFile.string() + "'.");
    std::ostringstream ddl;
    ddl << in.rdbuf();
    createDatabase(path, ddl.str(), password);
}

}  // namespace dao
