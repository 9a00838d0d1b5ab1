#include "migration/dao/schemafile.h"

#include <fstream>
#include <sstream>

#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"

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
