#pragma once
// A counted reference to the state of one recordset (RecordsetState). The
// Recordset holds one and every Field taken from it holds one, so that a
// Field never points at a state that is gone: when its recordset is closed,
// destroyed or assigned over, the state stays, closed, until its last Field
// goes, and every use of that Field throws 3420. Moving a Recordset moves
// its handle, and its Fields stay on the same state.
//
// The last handle to go deletes the state. The count is a plain integer, not
// an atomic one: a recordset and its fields are used on one thread, as
// their connection is (it is opened without the engine's mutex), and taking
// a field in a copy loop then costs no locked instruction. Never throws.
#include <memory>
#include <utility>

namespace dao {

class RecordsetState;

class RecordsetHandle {
  public:
    RecordsetHandle() noexcept = default;
    // The first reference to a new state.
    explicit RecordsetHandle(std::unique_ptr<RecordsetState> state) noexcept;
    RecordsetHandle(const RecordsetHandle& other) noexcept;
    RecordsetHandle(RecordsetHandle&& other) noexcept
        : m_state(std::exchange(other.m_state, nullptr)) {}
    RecordsetHandle& operator=(RecordsetHandle other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~RecordsetHandle();

    RecordsetState* get() const noexcept { return m_state; }
    void reset() noexcept { RecordsetHandle().swap(*this); }
    void swap(RecordsetHandle& other) noexcept { std::swap(m_state, other.m_state); }

  private:
    RecordsetState* m_state = nullptr;
};

}  // namespace dao
