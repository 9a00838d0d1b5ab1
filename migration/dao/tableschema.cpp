/*
 * Reads one table's layout from the engine's catalog into plain values. The constructor first
 * finds the table's stored name without regard to case. It then reads each column's name, declared
 * type, NOT NULL flag, primary-key position and default expression, and evaluates each default
 * with a SELECT of its own. fieldIndex answers from the columns kept. findIndex asks the file
 * again on each call, so it sees indexes as they are now.
 */
#include "migration/dao/tableschema.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/statement.h"
#include "migration/dao/storedvalue.h"

namespace dao {

// Doubling an inner quote keeps the name one identifier. For example, a"b becomes "a""b".
std::string sqlName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

TableSchema::TableSchema(Connection& connection, const std::string& table) {
    // The table's own spelling of its name, and whether it exists at all.
    {
        Statement find = connection.prepare(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
        find.bindText(1, table);
        if (!find.step()) {
            throw DaoError(errObjectNotFound,
                           "The database engine could not find the table '" + table + "'.");
        }
        m_name = find.columnText(0);
    }
    Statement info = connection.prepare("PRAGMA table_info(" + sqlName(m_name) + ")");
    std::vector<std::pair<int, std::string>> keyColumns;
    std::vector<std::string> defaults;
    std::vector<std::string> declared;
    while (info.step()) {
        Column column;
        column.name = info.columnText(1);
        declared.push_back(info.columnText(2));
        column.required = info.columnInteger(3) != 0;
        const int pk = static_cast<int>(info.columnInteger(5));
        if (pk > 0) keyColumns.emplace_back(pk, column.name);
        column.type = FieldType::fromDeclared(declared.back());
        // The empty text marks a column with no default, and evaluateDefaults skips it. One entry
        // is pushed per column, so the index matches m_columns.
        defaults.push_back(info.columnType(4) == SQLITE_NULL ? "" : info.columnText(4));
        m_columns.push_back(std::move(column));
    }
    std::sort(keyColumns.begin(), keyColumns.end());
    for (const auto& key : keyColumns) m_primaryKey.push_back(key.second);

    // A single INTEGER PRIMARY KEY is the row's own number: an auto-number.
    if (keyColumns.size() == 1) {
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].name == keyColumns[0].second &&
                kelvo::equalsNoCase(declared[i], "INTEGER")) {
                m_columns[i].type = FieldType(FieldType::Kind::Counter);
            }
        }
    }
    evaluateDefaults(connection, defaults);
}

void TableSchema::evaluateDefaults(Connection& connection,
                                   const std::vector<std::string>& expressions) {
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (expressions[i].empty()) continue;
        Column& column = m_columns[i];
        // The schema's default expression, evaluated as the engine would.
        Statement evaluate = connection.prepare("SELECT " + expressions[i]);
        // An expression that yields no row leaves defaultValue Null.
        if (evaluate.step()) {
            try {
                column.defaultValue = column.type.convert(readValue(evaluate, 0, column.type));
            } catch (const DaoError&) {
                // When conversion to the field's type throws, the default is read as a Memo field
                // instead. The open then goes on, keeping the value as stored.
                column.defaultValue = readValue(evaluate, 0, FieldType(FieldType::Kind::Memo));
            }
        }
    }
}

std::size_t TableSchema::fieldIndex(const std::string& name) const {
    // Callers ask for the fields in the same order record after record and
    // spell them as the schema does: look after the last one found first.
    const std::size_t n = m_columns.size();
    // Example: with three columns and m_nextField at 2, a request for column 0 tries 2 and then 0.
    // It returns 0 and sets m_nextField to 1. A value equal to n wraps through the modulo. This
    // pass matches case exactly.
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (m_nextField + k) % n;
        if (m_columns[i].name == name) {
            m_nextField = i + 1;
            return i;
        }
    }
    // This fallback ignores case and does not move the starting point. With no columns, both loops
    // are skipped and 3265 is thrown.
    for (std::size_t i = 0; i < n; ++i) {
        if (kelvo::equalsNoCase(m_columns[i].name, name)) return i;
    }
    throw DaoError(errItemNotFound, "Item not found in this collection: table '" + m_name +
                                        "' has no field '" + name + "'.");
}

TableSchema::Index TableSchema::findIndex(Connection& connection, const std::string& name) const {
    Index found;
    // A table without a primary key gets empty columns here, which ends in 3800 below.
    if (kelvo::equalsNoCase(name, "PrimaryKey")) {
        found.name = "PrimaryKey";
        found.columns = m_primaryKey;
    } else {
        Statement list = connection.prepare("PRAGMA index_list(" + sqlName(m_name) + ")");
        while (list.step()) {
            const std::string index = list.columnText(1);
            // The engine's own indexes of UNIQUE constraints are no indexes of the table's design.
            if (index.rfind("sqlite_autoindex_", 0) != 0 && kelvo::equalsNoCase(index, name))
                found.name = index;
        }
        if (!found.name.empty()) {
            Statement info = connection.prepare("PRAGMA index_info(" + sqlName(found.name) + ")");
            while (info.step()) found.columns.push_back(info.columnText(2));
        }
    }
    // An index with no named columns is refused like a missing one.
    if (found.name.empty() || found.columns.empty()) {
        throw DaoError(errNotAnIndex, "'" + name + "' isn't an index in table '" + m_name + "'.");
    }
    return found;
}

}  // namespace dao
