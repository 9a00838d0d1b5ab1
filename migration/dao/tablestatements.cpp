#include "migration/dao/tablestatements.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/sqliteapi.h"
#include "migration/dao/storedvalue.h"
#include "migration/dao/tableschema.h"

namespace dao {
namespace {

// The rows one statement stores in `table`, and their highest rowid, counted
// by the engine's update hook while this exists (every table the layer
// opens has rowids: it walks by them). After a failure of the storage the
// engine has rolled the transaction back and sqlite3_changes() says 0; the
// hook was called for each row as it was stored all the same.
class StoredRows {
  public:
    StoredRows(sqlite3* db, const std::string& table) : m_db(db), m_table(table) {
        SqliteApi::get().updateHook(m_db, &StoredRows::stored, this);
    }
    ~StoredRows() { SqliteApi::loaded()->updateHook(m_db, nullptr, nullptr); }
    StoredRows(const StoredRows&) = delete;
    StoredRows& operator=(const StoredRows&) = delete;

    std::size_t count() const noexcept { return m_count; }
    std::int64_t highestRowid() const noexcept { return m_highestRowid; }

  private:
    static void stored(void* self, int operation, const char* /*database*/, const char* table,
                       sqlite3_int64 rowid) {
        auto& rows = *static_cast<StoredRows*>(self);
        if (operation != SQLITE_INSERT || std::strcmp(table, rows.m_table.c_str()) != 0) return;
        rows.m_highestRowid =
            rows.m_count == 0 ? rowid : std::max<std::int64_t>(rows.m_highestRowid, rowid);
        ++rows.m_count;
    }

    sqlite3* m_db;
    const std::string& m_table;
    std::size_t m_count = 0;
    std::int64_t m_highestRowid = 0;
};

}  // namespace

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

std::string TableStatements::insertSql(const char* verb, std::size_t rows) const {
    std::string row = "(";
    for (std::size_t i = 0; i < m_schema.columnCount(); ++i) row += i == 0 ? "?" : ", ?";
    row += ")";
    std::string sql = std::string(verb) + " INTO " + sqlName(m_schema.name()) + " (" +
                      columnList() + ") VALUES " + row;
    for (std::size_t i = 1; i < rows; ++i) (sql += ", ") += row;
    return sql;
}

void TableStatements::insert(const std::vector<Variant>& values) {
    if (!m_insert) m_insert.emplace(m_connection.prepare(insertSql("INSERT", 1)));
    bindAll(*m_insert, values);
    m_insert->step();
    m_insert->reset();
}

std::size_t TableStatements::rowsPerInsert() {
    if (m_rowsPerInsert == 0) {
        const int variables =
            SqliteApi::get().limit(m_connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        m_rowsPerInsert = std::max<std::size_t>(
            static_cast<std::size_t>(variables) / std::max<std::size_t>(m_schema.columnCount(), 1),
            1);
    }
    return m_rowsPerInsert;
}

// OR FAIL rather than the default ABORT: a statement that may have to undo
// its earlier rows needs a statement journal, and the encrypting engine
// encrypts every page it copies there. The rows a halted statement leaves
// are the rows single inserts would have stored before the refused one.
void TableStatements::insertRows(std::span<const std::vector<Variant>> rows, std::size_t& stored) {
    stored = 0;
    if (!m_insertRows || m_insertRowsCount != rows.size()) {
        // The full batch's statement is kept; a shorter one replaces it.
        m_insertRows.reset();
        m_insertRows.emplace(m_connection.prepare(insertSql("INSERT OR FAIL", rows.size())));
        m_insertRowsCount = rows.size();
    }
    const int columns = static_cast<int>(m_schema.columnCount());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bindAll(*m_insertRows, rows[i], static_cast<int>(i) * columns + 1);
    }
    StoredRows counted(m_connection.handle(), m_schema.name());
    try {
        m_insertRows->step();
    } catch (const DaoError& error) {
        stored = counted.count();
        if (error.kind() == ErrorKind::Failure) throw;
        // The engine writes the counter when a statement ends, which a
        // halted one never reaches.
        if (stored > 0) keepSequence(counted.highestRowid());
        return;
    }
    m_insertRows->reset();
    stored = counted.count();
}

void TableStatements::keepSequence(std::int64_t highest) {
    if (!m_autoincrement) {
        m_autoincrement = false;
        for (std::size_t i = 0; i < m_schema.columnCount(); ++i) {
            if (m_schema.column(i).type.kind() != FieldType::Kind::Counter) continue;
            int autoincrement = 0;
            const int rc = SqliteApi::get().tableColumnMetadata(
                m_connection.handle(), "main", m_schema.name().c_str(),
                m_schema.column(i).name.c_str(), nullptr, nullptr, nullptr, nullptr,
                &autoincrement);
            if (rc != SQLITE_OK) m_connection.fail(rc);
            m_autoincrement = autoincrement != 0;
        }
    }
    if (!*m_autoincrement) return;
    // What the engine writes at a statement's end: the highest of the counter
    // and the rowids stored (a record may bring its own, in any order).
    Statement update =
        m_connection.prepare("UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = ?2");
    update.bindInteger(1, highest);
    update.bindText(2, m_schema.name());
    update.step();
    if (SqliteApi::get().changes(m_connection.handle()) > 0) return;
    // The table's first rows: its counter is new.
    Statement insert =
        m_connection.prepare("INSERT INTO sqlite_sequence (name, seq) VALUES (?2, ?1)");
    insert.bindInteger(1, highest);
    insert.bindText(2, m_schema.name());
    insert.step();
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

void TableStatements::bindAll(Statement& statement, const std::vector<Variant>& values, int first) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        bindValue(statement, static_cast<int>(i) + first, values[i]);
    }
}

void TableStatements::release() noexcept {
    m_select.reset();
    m_insert.reset();
    m_insertRows.reset();
    m_update.reset();
    m_count.reset();
}

}  // namespace dao
