/*
 * Moves a table walk through its select statement, taking records from a ReadAhead reader while
 * one runs and from the statement itself otherwise. moveNext starts the reader once per walk. step
 * asks the reader for the next record and drops it when it ends, stops or fails, falling back to
 * the statement. Each step leaves the cursor OnRecord, OnKeptRecord or AfterLast. On OnRecord,
 * values are read from the statement only when asked for; keep() and read-ahead records hold them
 * in m_kept.
 */
#include "migration/dao/recordcursor.h"

#include <system_error>

#include "migration/dao/daoerror.h"
#include "migration/dao/storedvalue.h"
#include "migration/dao/tableschema.h"

namespace dao {
namespace {

[[noreturn]] void noCurrentRecord() { throw DaoError(errNoCurrentRecord, "No current record."); }

}  // namespace

RecordCursor::RecordCursor(const TableSchema& schema, TableStatements& statements)
    : m_schema(schema), m_statements(statements) {}

void RecordCursor::step(Statement& walk) {
    // Set before the step, which may throw: a record that cannot be read
    // ends the walk.
    m_position = Position::AfterLast;
    if (m_readAhead) {
        ReadAhead::Next next = ReadAhead::Next::End;
        try {
            next = m_readAhead->next(m_incoming);
        } catch (...) {
            // The reader is dropped before the error goes on, so the cursor stays AfterLast with
            // no thread, and a later MoveNext reports 3021 instead of stepping again.
            m_readAhead.reset();
            throw;
        }
        switch (next) {
            case ReadAhead::Next::Record:
                m_rowid = m_incoming.rowid;
                // Swapping gives the old kept values to m_incoming, and next() moves them into a
                // batch the reader thread refills.
                m_kept.swap(m_incoming.values);
                m_position = Position::OnKeptRecord;
                return;
            case ReadAhead::Next::End:
                m_readAhead.reset();
                return;
            case ReadAhead::Next::OnRecord:
                m_readAhead.reset();
                // The reader left this record on the statement unread, so its values are read from
                // the statement when asked for, and any error shows there.
                m_rowid = walk.columnInteger(0);
                m_position = Position::OnRecord;
                return;
            case ReadAhead::Next::Stopped:
                m_readAhead.reset();
                // The statement stands after the last record handed over, so the step below goes
                // on from there.
                break;
        }
    }
    if (!walk.step()) return;
    m_rowid = walk.columnInteger(0);
    // Values are read from the statement when asked for; most callers read
    // each field once.
    m_position = Position::OnRecord;
}

void RecordCursor::stepFirst() {
    m_readAhead.reset();
    // Cleared so that the first MoveNext of the new walk may start a reader again.
    m_readAheadBegun = false;
    Statement& walk = m_statements.select();
    walk.reset();
    step(walk);
}

void RecordCursor::moveFirst() {
    stepFirst();
    if (m_position == Position::AfterLast) {
        throw DaoError(errNoCurrentRecord,
                       "No current record: '" + m_schema.name() + "' is empty.");
    }
}

void RecordCursor::moveNext() {
    if (eof()) noCurrentRecord();
    Statement& walk = m_statements.select();
    // The reader is tried once per walk, while the walk stands on its first record; once stopped,
    // the walk goes on without one.
    if (!m_readAheadBegun) {
        m_readAheadBegun = true;
        try {
            m_readAhead = std::make_unique<ReadAhead>(m_statements.connection(), walk, m_schema);
        } catch (const std::system_error&) {
            // No thread to be had: the walk goes on without reading ahead.
        }
    }
    step(walk);
}

bool RecordCursor::eof() {
    // A cursor that stands nowhere steps to the first record, so eof() right after opening tells
    // whether the table is empty.
    if (m_position == Position::Unset) stepFirst();
    return m_position == Position::AfterLast;
}

Variant RecordCursor::value(std::size_t index) {
    if (m_position == Position::Unset) stepFirst();
    switch (m_position) {
        case Position::OnRecord:
            return readValue(m_statements.select(), static_cast<int>(index) + 1,
                             m_schema.column(index).type);
        case Position::OnKeptRecord:
            return m_kept[index];
        default:
            noCurrentRecord();
    }
}

const std::vector<Variant>& RecordCursor::record() {
    if (eof()) noCurrentRecord();
    keep();
    return m_kept;
}

void RecordCursor::keep() {
    // A kept or read-ahead record already holds its values, and past the last record there is
    // nothing to copy.
    if (m_position != Position::OnRecord) return;
    const Statement& walk = m_statements.select();
    m_kept.resize(m_schema.columnCount());
    for (std::size_t i = 0; i < m_kept.size(); ++i) {
        m_kept[i] = readValue(walk, static_cast<int>(i) + 1, m_schema.column(i).type);
    }
    m_position = Position::OnKeptRecord;
}

void RecordCursor::replace(const std::vector<Variant>& values) { m_kept = values; }

}  // namespace dao
