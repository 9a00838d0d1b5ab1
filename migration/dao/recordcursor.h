#pragma once
// Where the walk over a table stands, as one explicit state (Position). The
// first use of a cursor that stands nowhere (just opened, or after the order
// changed) steps to the first record, so that Eof, Edit and a field's value
// work right after opening. A step that fails leaves the cursor past the
// last record: a walk that skips its failing MoveNext then ends, instead of
// standing on one record forever.
//
// From its second record on, a walk is read ahead on a thread of its own
// (ReadAhead), so that reading the file overlaps with the caller's work on
// each record; what the cursor does and throws stays the same.
//
// Owns the current record's kept values and the reader; borrows the schema
// and the statements, which must outlive it (all belong to the same
// recordset).
// Throws DaoError: 3021 no current record, and the engine's errors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "migration/dao/readahead.h"
#include "migration/dao/tablestatements.h"
#include "migration/dao/variant.h"

namespace dao {

class TableSchema;

class RecordCursor {
  public:
    RecordCursor(const TableSchema& schema, TableStatements& statements);
    RecordCursor(const RecordCursor&) = delete;
    RecordCursor& operator=(const RecordCursor&) = delete;

    void moveFirst();  // 3021 when the table is empty
    void moveNext();   // 3021 when past the last record already
    bool eof();

    // A field of the current record; 3021 past the last record.
    Variant value(std::size_t index);
    // The current record's values (kept); 3021 past the last record.
    const std::vector<Variant>& record();
    // A write to the table may move the statement's page under the current
    // record: its values are copied out first. Does nothing unless the
    // cursor stands on a record that is read from the statement.
    void keep();
    // The current record was rewritten with `values` (column order).
    void replace(const std::vector<Variant>& values);
    // The rowid of the last record the cursor stood on.
    std::int64_t rowid() const noexcept { return m_rowid; }

    // Stands nowhere again: the next use steps to the first record. Stops
    // reading ahead, so that the statements may be released.
    void unset() noexcept {
        m_readAhead.reset();
        m_position = Position::Unset;
    }

  private:
    enum class Position {
        Unset,         // no step yet
        OnRecord,      // its values are read from the walk's statement when asked for
        OnKeptRecord,  // its values were copied out of the statement (see keep()) or read ahead
        AfterLast,     // EOF
    };

    void stepFirst();
    void step(Statement& walk);

    const TableSchema& m_schema;
    TableStatements& m_statements;
    Position m_position = Position::Unset;
    std::int64_t m_rowid = 0;
    std::vector<Variant> m_kept;  // valid in OnKeptRecord

    // Reading ahead begins once per walk, at its first MoveNext; a walk
    // whose reader was stopped (the connection was wanted for something
    // else) goes on without one.
    std::unique_ptr<ReadAhead> m_readAhead;
    bool m_readAheadBegun = false;
    ReadAhead::Record m_incoming;  // the record being handed over
};

}  // namespace dao
