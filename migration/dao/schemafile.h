#pragma once
// The client's database files: their one password, opening one, and
// creating one from the schema files in schema/.
#include <filesystem>
#include <string>

#include "migration/dao/database.h"

namespace dao {

// The one password of all the client's databases, and its connect string.
inline const std::string kClientPassword = "KorbinuqeZ";
inline const std::string kClientConnect = "MS Access;PWD=KorbinuqeZ";

// Opens a client database file with the client's connect string, shared,
// read-write. Throws DaoError as Workspace::OpenDatabase does.
Database openClientDatabase(const std::filesystem::path& path);

// Creates a new encrypted database at `path` from the DDL in `schemaFile`.
// Throws DaoError (3204 when the file exists, 3024 when the schema file is
// missing, or the engine's error for bad DDL); leaves no file behind on failure.
void createDatabaseFromSchema(const std::filesystem::path& path,
                              const std::filesystem::path& schemaFile,
                              const std::string& password = kClientPassword);

}  // namespace dao
