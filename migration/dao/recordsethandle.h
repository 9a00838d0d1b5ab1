#pragma once
// A counted reference to the state of one recordset (RecordsetState). The
// Recordset holds one and every Field taken from it holds one, so that a
// Field never points at a state that is gone: when its recordset is closed,
// destroyed or assigned over, the state stays, closed, until its last Field
// goes, and every use of that Field throws 3420. Moving a Recordset moves
// its handle, and its Fields stay on the same state.
//
// The last handle to go deletes the state. The count is a plain integer, not
// an atomic one: a recordset and its fields are used by one thread at a time,
// as their connection is (it is opened without the engine's mutex), and
// taking a field in a copy loop then costs no locked instruction. Never
// throws.
#include <cstddef>
#include <memory>
#include <utility>

namespace dao {

class RecordsetState;

class RecordsetHandle {
  public:
    RecordsetHandle() noexcept = default;
    // The first reference to a new state.
    explicit RecordsetHandle(std::unique_ptr<RecordsetState> state) noexcept;
    RecordsetHandle(const RecordsetHandle& other) noexcept
        : m_state(other.m_state), m_references(other.m_references) {
        if (m_references != nullptr) ++*m_references;
    }
    RecordsetHandle(RecordsetHandle&& other) noexcept
        : m_state(std::exchange(other.m_state, nullptr)),
          m_references(std::exchange(other.m_references, nullptr)) {}
    RecordsetHandle& operator=(RecordsetHandle other) noexcept {
        swap(other);
        return *this;
    }
    ~RecordsetHandle() {
        if (m_references != nullptr && --*m_references == 0) destroy(m_state);
    }

    RecordsetState* get() const noexcept { return m_state; }
    void reset() noexcept { RecordsetHandle().swap(*this); }
    void swap(RecordsetHandle& other) noexcept {
        std::swap(m_state, other.m_state);
        std::swap(m_references, other.m_references);
    }

  private:
    static void destroy(RecordsetState* state) noexcept;

    RecordsetState* m_state = nullptr;
    // The state's own count, pointed at from here so that taking and dropping
    // a handle is inline: the state's type is not known in this header.
    std::size_t* m_references = nullptr;
};

}  // namespace dao
