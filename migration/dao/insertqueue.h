#pragma once
// Records added to one table in batches. Each record gets Update's own
// checks when it is taken and then waits here with its values; store() adds
// the waiting records in multi-row statements, so that a copy of many
// records pays the engine's work per statement once per batch.
//
// What the table ends up holding is what Update, called for each record in
// turn, leaves: a statement stops at the first record the table refuses
// (a duplicate key, a value its rules refuse), the records before it stay
// stored, and that record and the rest of its statement are added one at a
// time through Update's own statement, so that each refusal is met at its
// own record with Update's number and words. Until the table has stored one
// of the queue's records they go one at a time as well (see storeAll()).
//
// Owns the queued values, whose room it reuses from batch to batch; borrows
// the recordset given to each call, which must be the same table throughout.
// Throws DaoError (see each call).
#include <cstddef>
#include <functional>
#include <vector>

#include "migration/dao/daoerror.h"
#include "migration/dao/variant.h"

namespace dao {

class Recordset;

class InsertQueue {
  public:
    // Called with a queued record's place (from 0) and the table's refusal.
    using Refused = std::function<void(std::size_t record, const DaoError& refusal)>;

    // Holds up to `capacity` records (at least one), and no more than one
    // statement takes (TableStatements::rowsPerInsert).
    explicit InsertQueue(std::size_t capacity);
    InsertQueue(const InsertQueue&) = delete;
    InsertQueue& operator=(const InsertQueue&) = delete;

    std::size_t size() const noexcept { return m_size; }
    bool full() const noexcept { return m_size == m_rows.size(); }

    // Update's checks on the record being added to `table` (3020 without
    // one, 3314 a required field Null, 3001 a record being edited, 3420
    // closed); then the record waits here instead of being stored and is no
    // longer being added. The queue must not be full.
    void take(Recordset& table);

    // Stores the queued records in their order and empties the queue; each
    // record that the table refuses is left out and passed to `refused`.
    // Throws the DaoError of a failure of the storage or the engine (kind
    // Failure: the connection keeps it and its transaction is gone), with
    // failedAt() the queued record it struck: the one whose row the engine
    // was storing, or the last of its statement when the statement's own
    // end failed.
    void store(Recordset& table, const Refused& refused);
    std::size_t failedAt() const noexcept { return m_next; }

  private:
    void storeAll(Recordset& table, const Refused& refused);

    std::vector<std::vector<Variant>> m_rows;  // `capacity` slots, reused
    std::size_t m_size = 0;
    std::size_t m_next = 0;    // while storing: the first record not yet stored
    bool m_storedOne = false;  // whether one of the queue's records was stored
};

}  // namespace dao
