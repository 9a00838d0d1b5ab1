/*
 * Each Field member checks that its shared recordset state is still open, throwing 3420 otherwise,
 * then reads the column's schema or passes the value to the state by its index.
 */
#include "migration/dao/field.h"

#include "migration/dao/recordsetstate.h"

namespace dao {

RecordsetState& Field::state() const {
    m_state->checkOpen();
    return *m_state;
}

const std::string& Field::Name() const { return state().schema().column(m_index).name; }
FieldType Field::Type() const { return state().schema().column(m_index).type; }
Variant Field::Value() const { return state().value(m_index); }
void Field::setValue(Variant value) { state().setValue(m_index, std::move(value)); }

}  // namespace dao
