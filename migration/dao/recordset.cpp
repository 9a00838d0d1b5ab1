/*
 * Forwards each recordset operation to a RecordsetState shared with the Fields it hands out. Every
 * call goes through state(), which throws 3420 once this recordset is closed, or its state is
 * released, or its connection has closed. Close resets only this object's pointer, so Fields taken
 * earlier keep the closed state alive.
 */
#include "migration/dao/recordset.h"

#include <utility>

#include "migration/dao/daoerror.h"
#include "migration/dao/recordsetstate.h"

namespace dao {

Recordset::Recordset(std::shared_ptr<Connection> connection, const std::string& table)
    : m_state(std::make_shared<RecordsetState>(std::move(connection), table)) {}

Recordset::~Recordset() { Close(); }

Recordset::Recordset(Recordset&&) noexcept = default;

// Close first, so the state this object held is closed for its Fields rather than left open behind
// them; without the self-check, self-assignment would close the state it is about to keep.
Recordset& Recordset::operator=(Recordset&& other) noexcept {
    if (this != &other) {
        Close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

RecordsetState& Recordset::state() const {
    RecordsetState* state = m_state.get();
    if (state == nullptr) RecordsetState::throwInvalid("recordset closed");
    state->checkOpen();
    return *state;
}

const std::string& Recordset::Name() const { return state().schema().name(); }
std::int32_t Recordset::RecordCount() const { return state().recordCount(); }
void Recordset::MoveFirst() { state().moveFirst(); }
void Recordset::MoveNext() { state().moveNext(); }
bool Recordset::Eof() const { return state().eof(); }

Field Recordset::Fields(const std::string& name) {
    const std::size_t index = state().schema().fieldIndex(name);
    return Field(m_state, index);
}

Field Recordset::Fields(std::size_t index) {
    // Bounds are checked here against the column count; the name overload leaves its check to the
    // schema's lookup.
    if (index >= state().schema().columnCount()) {
        throw DaoError(errItemNotFound,
                       "Item not found in this collection: field " + std::to_string(index) + ".");
    }
    return Field(m_state, index);
}

std::size_t Recordset::fieldCount() const { return state().schema().columnCount(); }
void Recordset::AddNew() { state().addNew(); }
void Recordset::Edit() { state().edit(); }

void Recordset::Update(int type, bool /*force*/) {
    // Taken before the type check, so a closed recordset throws 3420 even for a bad type.
    RecordsetState& open = state();
    if (type != dbUpdateRegular) throw DaoError(errInvalidArgument, "Invalid argument.");
    open.update();
}

void Recordset::CancelUpdate() noexcept {
    // Skips state()'s checks so it cannot throw; after Close the pointer is empty and nothing is
    // done.
    if (RecordsetState* state = m_state.get()) state->cancelUpdate();
}

const std::string& Recordset::Index() const { return state().index(); }
void Recordset::setIndex(const std::string& name) { state().setIndex(name); }

void Recordset::Close() noexcept {
    if (RecordsetState* state = m_state.get()) state->close();
    m_state.reset();
}

}  // namespace dao
