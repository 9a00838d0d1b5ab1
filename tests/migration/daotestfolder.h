#pragma once
// A fresh folder per test for database files, removed afterwards, and the
// client's databases made from the project's schemas.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "migration/dao/connection.h"
#include "migration/dao/schemafile.h"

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

    // A new database from the caller's own DDL, keyed with the client's password.
    std::filesystem::path createWithDdl(const std::string& name, const std::string& ddl) const {
        const auto file = m_path / name;
        dao::createDatabase(file, ddl, dao::kClientPassword);
        return file;
    }

  private:
    std::filesystem::path m_path;
};

namespace dao {
// Readable values in test failures.
inline void PrintTo(const Variant& value, std::ostream* out) { *out << describe(value); }
}  // namespace dao

using dao::openClientDatabase;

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

// One record as field name -> value.
using Record = std::map<std::string, dao::Variant>;

// Adds records to a table of a database file; committed when it returns.
inline void addRecords(const std::filesystem::path& file, const std::string& table,
                       const std::vector<Record>& records) {
    auto db = openClientDatabase(file);
    auto rs = db.OpenRecordset(table);
    for (const auto& record : records) {
        rs.AddNew();
        for (const auto& [name, value] : record) rs.Fields(name) = value;
        rs.Update();
    }
    rs.Close();
    db.Close();
}

// Every record of a table in stored order, with all its fields.
inline std::vector<Record> readRecords(const std::filesystem::path& file,
                                       const std::string& table) {
    auto db = openClientDatabase(file);
    auto rs = db.OpenRecordset(table);
    std::vector<Record> records;
    if (rs.RecordCount() <= 0) return records;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        Record record;
        for (std::size_t i = 0; i < rs.fieldCount(); ++i)
            record[rs.Fields(i).Name()] = rs.Fields(i).Value();
        records.push_back(std::move(record));
    }
    return records;
}

// One field of every record, as text, in stored order.
inline std::vector<std::string> column(const std::vector<Record>& rows, const std::string& field) {
    std::vector<std::string> values;
    for (const auto& row : rows) values.push_back(row.at(field).toText());
    return values;
}
