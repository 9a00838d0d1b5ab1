#pragma once
// The statements of one table-type recordset: the walk over its records (in
// stored order, or in an index's order), the insert and the update of one
// record, the insert of many, and the record count. Each is built and
// prepared on first use and kept until release(), so a copy of a million
// records compiles its SQL once.
//
// Owns its prepared statements; borrows the connection and the schema,
// which must outlive it (both belong to the same recordset). Throws
// DaoError: the engine's errors of preparing and stepping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "migration/dao/statement.h"
#include "migration/dao/variant.h"

namespace dao {

class Connection;
class TableSchema;

class TableStatements {
  public:
    TableStatements(Connection& connection, const TableSchema& schema);
    TableStatements(const TableStatements&) = delete;
    TableStatements& operator=(const TableStatements&) = delete;

    // The walk: rowid, then the fields in column order, ordered by the
    // columns of orderBy() and then by rowid.
    Statement& select() {
        if (!m_select) prepareSelect();
        return *m_select;
    }
    // Orders later walks by `columns` (none: stored order); the walk under
    // way, if any, is dropped.
    void orderBy(const std::vector<std::string>& columns);

    std::int64_t count();
    // One record, the values in column order. A text value must stay
    // unchanged until the call returns (it is bound without a copy).
    void insert(const std::vector<Variant>& values);
    // Records in their order in one statement that stops at the first record
    // the table refuses (INSERT OR FAIL): the records before it stay stored,
    // AUTOINCREMENT's counter included, as insert() would have stored each,
    // and no statement journal is kept for it. `stored` says how many were
    // stored, also when a failure of the storage or the engine is thrown
    // (the record it struck is the next one). A refusal is not thrown:
    // insert() meets it again with its own words. At most rowsPerInsert()
    // records; text values as for insert().
    void insertRows(std::span<const std::vector<Variant>> rows, std::size_t& stored);
    // The engine's limit of bound values over the table's columns (at least 1).
    std::size_t rowsPerInsert();
    void update(const std::vector<Variant>& values, std::int64_t rowid);

    Connection& connection() const noexcept { return m_connection; }

    // Finalizes every statement (before the connection closes).
    void release() noexcept;

  private:
    void prepareSelect();
    std::string columnList() const;
    static void bindAll(Statement& statement, const std::vector<Variant>& values, int first = 1);
    std::string insertSql(const char* verb, std::size_t rows) const;
    // Writes what the counter of an AUTOINCREMENT table would hold had each
    // record stored, `highest` the highest rowid among them, been stored by a
    // statement of its own.
    void keepSequence(std::int64_t highest);

    Connection& m_connection;
    const TableSchema& m_schema;
    std::string m_orderBy;  // "a", "b", ... each with a trailing ", "

    std::optional<Statement> m_select;
    std::optional<Statement> m_insert;
    std::optional<Statement> m_insertRows;
    std::size_t m_insertRowsCount = 0;  // the records m_insertRows takes
    std::size_t m_rowsPerInsert = 0;    // 0 until asked
    std::optional<bool> m_autoincrement;
    std::optional<Statement> m_update;
    std::optional<Statement> m_count;
};

}  // namespace dao
