#pragma once
// What one table of an open database is made of, read once when a recordset
// opens it: the table's own spelling of its name, its columns in their
// stored order (name, field type, Required, default value) and its primary
// key. The recordset's other parts take their column order and their types
// from here.
//
// Owns only values: no statement is kept, so nothing here holds the file
// busy. The connection is borrowed by each call that reads the file.
// Throws DaoError: 3011 no such table, 3265 no such field, 3800 no such
// index, and the engine's errors while reading the schema.
#include <cstddef>
#include <string>
#include <vector>

#include "migration/dao/fieldtype.h"
#include "migration/dao/variant.h"

namespace dao {

class Connection;

// A table or column name as SQL text: in double quotes, inner quotes doubled.
std::string sqlName(const std::string& name);

class TableSchema {
  public:
    struct Column {
        std::string name;
        FieldType type;
        bool required = false;
        Variant defaultValue;  // the schema's DEFAULT evaluated; Null when none
    };

    // An index of the table, by the columns that order it.
    struct Index {
        std::string name;  // the schema's own spelling, or "PrimaryKey"
        std::vector<std::string> columns;
    };

    // Reads `table` (any case) from the file. 3011 when there is no such table.
    TableSchema(Connection& connection, const std::string& table);

    const std::string& name() const noexcept { return m_name; }
    std::size_t columnCount() const noexcept { return m_columns.size(); }
    const Column& column(std::size_t index) const noexcept { return m_columns[index]; }

    // The position of the named field (any case); 3265 when there is none.
    std::size_t fieldIndex(const std::string& name) const;

    // The index of that name (any case; "PrimaryKey" is the primary key), as
    // the file has it now; 3800 when the table has no such index.
    Index findIndex(Connection& connection, const std::string& name) const;

  private:
    void evaluateDefaults(Connection& connection, const std::vector<std::string>& expressions);

    std::string m_name;
    std::vector<Column> m_columns;
    std::vector<std::string> m_primaryKey;
    // Where fieldIndex starts looking: a lookup is no change of the schema.
    mutable std::size_t m_nextField = 0;
};

}  // namespace dao
