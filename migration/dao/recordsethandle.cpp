#include "migration/dao/recordsethandle.h"

#include "migration/dao/recordsetstate.h"

namespace dao {

RecordsetHandle::RecordsetHandle(std::unique_ptr<RecordsetState> state) noexcept
    : m_state(state.release()) {
    if (m_state != nullptr) m_state->m_references = 1;
}

RecordsetHandle::RecordsetHandle(const RecordsetHandle& other) noexcept : m_state(other.m_state) {
    if (m_state != nullptr) ++m_state->m_references;
}

RecordsetHandle::~RecordsetHandle() {
    if (m_state != nullptr && --m_state->m_references == 0) delete m_state;
}

}  // namespace dao
