/*
 * Starts the reference count of a new recordset state and deletes the state once its last handle
 * drops it.
 */
#include "migration/dao/recordsethandle.h"

#include "migration/dao/recordsetstate.h"

namespace dao {

RecordsetHandle::RecordsetHandle(std::unique_ptr<RecordsetState> state) noexcept
    : m_state(state.release()) {
    if (m_state == nullptr) return;
    m_references = &m_state->m_references;
    *m_references = 1;
}

void RecordsetHandle::destroy(RecordsetState* state) noexcept { delete state; }

}  // namespace dao
