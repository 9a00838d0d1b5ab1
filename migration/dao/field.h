#pragma once
// One field of a recordset, by position: reads the current (or the edited)
// record, writes the record being added or edited. Taken from
// Recordset::Fields; a copy names the same field, and so does a Field that
// was moved from (moving is copying).
//
// A Field shares its recordset's state: it stays valid when the Recordset is
// moved, and once the recordset is closed or destroyed, or its database
// closed, the state stays, closed, until its last Field goes, and every use
// of the Field throws DaoError 3420.
// Used by one thread at a time, with its recordset. Throws DaoError (see
// Recordset).
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "migration/dao/fieldtype.h"
#include "migration/dao/variant.h"

namespace dao {

class Recordset;
class RecordsetState;

class Field {
  public:
    Field(const Field&) noexcept = default;
    // Rebinds a Field variable to another field. Only on a named Field: on
    // the Field that Fields() returns, `rs.Fields("A") = old.Fields("A")`
    // would rebind a temporary and copy nothing, so it does not compile
    // (assign old.Fields("A").Value()).
    Field& operator=(const Field&) & noexcept = default;
    Field& operator=(const Field&) && = delete;

    const std::string& Name() const;
    FieldType Type() const;

    // The value of the record being added or edited, or else of the current record.
    Variant Value() const;
    // Converts the value to the field's type and puts it into the record
    // being added or edited; on failure the field keeps its value. A Null
    // for a field that refuses Null fails here (3314), not at the update.
    void setValue(Variant value);
    Field& operator=(Variant value) {
        setValue(std::move(value));
        return *this;
    }

  private:
    friend class Recordset;
    Field(std::shared_ptr<RecordsetState> state, std::size_t index) noexcept
        : m_state(std::move(state)), m_index(index) {}
    RecordsetState& state() const;  // throws 3420 once closed

    std::shared_ptr<RecordsetState> m_state;  // never empty
    std::size_t m_index;
};

}  // namespace dao
