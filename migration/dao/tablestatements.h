#pragma once
// The statements of one table-type recordset: the walk over its records (in
// stored order, or in an index's order), the insert and the update of one
// record, and the record count. Each is built and prepared on first use and
// kept until release(), so a copy of a million records compiles its SQL once.
//
// Owns its prepared statements; borrows the connection and the schema,
// which must outlive it (both belong to the same recordset). Throws
// DaoError: the engine's errors of preparing and stepping.
#include <cstdint>
#include <optional>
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
    void update(const std::vector<Variant>& values, std::int64_t rowid);

    Connection& connection() const noexcept { return m_connection; }

    // Finalizes every statement (before the connection closes).
    void release() noexcept;

  private:
    void prepareSelect();
    std::string columnList() const;
    static void bindAll(Statement& statement, const std::vector<Variant>& values);

    Connection& m_connection;
    const TableSchema& m_schema;
    std::string m_orderBy;  // "a", "b", ... each with a trailing ", "

    std::optional<Statement> m_select;
    std::optional<Statement> m_insert;
    std::optional<Statement> m_update;
    std::optional<Statement> m_count;
};

}  // namespace dao
