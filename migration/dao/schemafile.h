#pragma once
// Creating the client's database files from the schema files in schema/.
#include <filesystem>
#include <string>

namespace dao {

// The one password of all the client's databases, and its connect string.
inline const std::string kClientPassword = "KorbinuqeZ";
inline const std::string kClientConnect = "MS Access;PWD=KorbinuqeZ";

// Creates a new encrypted database at `path` from the DDL in `schemaFile`.
// Throws DaoError (3204 when the file exists, 3024 when the schema file is
// missing, or the engine's error for bad DDL); leaves no file behind on failure.
void createDatabaseFromSchema(const std::filesystem::path& path,
                              const std::filesystem::path& schemaFile,
                              const std::string& password = kClientPassword);

}  // namespace dao
