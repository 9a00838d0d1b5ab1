#include "migration/dao/insertqueue.h"

#include <algorithm>
#include <span>

#include "migration/dao/recordset.h"
#include "migration/dao/recordsetstate.h"

namespace dao {

InsertQueue::InsertQueue(std::size_t capacity) : m_rows(std::max<std::size_t>(capacity, 1)) {}

void InsertQueue::take(Recordset& table) {
    RecordsetState& state = table.state();
    // A batch is one statement.
    if (m_size == 0 && m_rows.size() > state.rowsPerInsert()) m_rows.resize(state.rowsPerInsert());
    state.takeAdded(m_rows[m_size]);
    ++m_size;
}

void InsertQueue::store(Recordset& table, const Refused& refused) {
    m_next = 0;
    try {
        storeAll(table, refused);
    } catch (...) {
        m_size = 0;
        throw;
    }
    m_size = 0;
}

void InsertQueue::storeAll(Recordset& table, const Refused& refused) {
    RecordsetState& state = table.state();
    while (m_next < m_size) {
        // Until the table has stored one, records go one at a time: the first
        // statement that stores one also writes the AUTOINCREMENT counters'
        // page, whose first write in the transaction must come at the same
        // record as without batches, so that a failing disk meets the same
        // write at the same record.
        const std::size_t count = m_storedOne ? m_size - m_next : 1;
        std::size_t stored = 0;
        if (count > 1) {
            try {
                state.insertAdded(std::span(&m_rows[m_next], count), stored);
            } catch (...) {
                m_next += stored;
                throw;
            }
            m_next += stored;
            m_storedOne = m_storedOne || stored > 0;
            if (stored == count) continue;
        }
        // The record the statement stopped at, and the records after it, as
        // Update stores each.
        for (const std::size_t end = m_next + count - stored; m_next < end; ++m_next) {
            try {
                state.insertAdded(m_rows[m_next]);
                m_storedOne = true;
            } catch (const DaoError& error) {
                if (error.kind() == ErrorKind::Failure) throw;
                refused(m_next, error);
            }
        }
    }
}

}  // namespace dao
