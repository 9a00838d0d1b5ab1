#pragma once
// A fresh folder per test for database files, removed afterwards, and the
// client's databases made from the project's schemas.
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "migration/dbengine.h"
#include "migration/schemafile.h"

class DaoTestFolder {
  public:
    DaoTestFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelvo-dao-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~DaoTestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    DaoTestFolder(const DaoTestFolder&) = delete;
    DaoTestFolder& operator=(const DaoTestFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    // A new database of one of the schemas ("master_old", "contacts_new", ...).
    std::filesystem::path create(const std::string& name, const std::string& schema) const {
        const auto file = m_path / name;
        dao::createDatabaseFromSchema(file,
                                      std::filesystem::path(KELVO_SCHEMA_DIR) / (schema + ".sql"));
        return file;
    }

  private:
    std::filesystem::path m_path;
};

namespace dao {
// Readable values in test failures.
inline void PrintTo(const Variant& value, std::ostream* out) { *out << describe(value); }
}  // namespace dao

inline dao::Database openClientDatabase(const std::filesystem::path& file) {
    return dao::DBEngine::instance().Workspaces(0).OpenDatabase(file.string(), false, false,
                                                                dao::kClientConnect);
}

// Every row of every table, as text: for comparing whole files by content.
inline std::string dumpDatabase(const std::filesystem::path& file) {
    auto db = openClientDatabase(file);
    std::string out;
    for (const auto& table : db.TableNames()) {
        auto rs = db.OpenRecordset(table);
        out += "[" + table + "]\n";
        for (bool more = rs.RecordCount() > 0 && (rs.MoveFirst(), true); more && !rs.Eof();
             rs.MoveNext()) {
            for (std::size_t i = 0; i < rs.fieldCount(); ++i)
                out += dao::describe(rs.Fields(i).Value()) + "|";
            out += "\n";
        }
    }
    return out;
}
