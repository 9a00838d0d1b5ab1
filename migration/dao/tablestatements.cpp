#include "migration/dao/tablestatements.h"

#include <cstddef>

#include "migration/dao/connection.h"
#include "migration/dao/storedvalue.h"
#include "migration/dao/tableschema.h"

namespace dao {

TableStatements::TableStatements(Connection& connection, const TableSchema& schema)
    : m_connection(connection), m_schema(schema) {}

std::string TableStatements::columnList() const {
    std::string list;
    for (std::size_t i = 0; i < m_schema.columnCount(); ++i) {
        if (i != 0) list += ", ";
        list += sqlName(m_schema.column(i).name);
    }
    return list;
}

void TableStatements::prepareSelect() {
    m_select.emplace(m_connection.prepare("SELECT rowid, " + columnList() + " FROM " +
                                          sqlName(m_schema.name()) + " ORDER BY " + m_orderBy +
                                          "rowid"));
}

void TableStatements::orderBy(const std::vector<std::string>& columns) {
    m_orderBy.clear();
    for (const auto& column : columns) m_orderBy += sqlName(column) + ", ";
    m_select.reset();
}

std::int64_t TableStatements::count() {
    if (!m_count) {
        m_count.emplace(m_connection.prepare("SELECT count(*) FROM " + sqlName(m_schema.name())));
    }
    m_count->step();
    const std::int64_t n = m_count->columnInteger(0);
    // A statement left on its row would keep a read of the file open.
    m_count->reset();
    return n;
}

void TableStatements::insert(const std::vector<Variant>& values) {
    if (!m_insert) {
        std::string marks;
        for (std::size_t i = 0; i < m_schema.columnCount(); ++i) marks += i == 0 ? "?" : ", ?";
        m_insert.emplace(m_connection.prepare("INSERT INTO " + sqlName(m_schema.name()) + " (" +
                                              columnList() + ") VALUES (" + marks + ")"));
    }
    bindAll(*m_insert, values);
    m_insert->step();
    m_insert->reset();
}

void TableStatements::update(const std::vector<Variant>& values, std::int64_t rowid) {
    if (!m_update) {
        std::string sets;
        for (std::size_t i = 0; i < m_schema.columnCount(); ++i) {
            if (i != 0) sets += ", ";
            sets += sqlName(m_schema.column(i).name) + " = ?";
        }
        m_update.emplace(m_connection.prepare("UPDATE " + sqlName(m_schema.name()) + " SET " +
                                              sets + " WHERE rowid = ?" +
                                              std::to_string(m_schema.columnCount() + 1)));
    }
    bindAll(*m_update, values);
    m_update->bindInteger(static_cast<int>(values.size()) + 1, rowid);
    m_update->step();
    m_update->reset();
}

void TableStatements::bindAll(Statement& statement, const std::vector<Variant>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        bindValue(statement, static_cast<int>(i) + 1, values[i]);
    }
}

void TableStatements::release() noexcept {
    m_select.reset();
    m_insert.reset();
    m_update.reset();
    m_count.reset();
}

}  // namespace dao
