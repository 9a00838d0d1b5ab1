#pragma once
// The record being added (AddNew) or edited (Edit) until Update stores it or
// CancelUpdate drops it: its values in column order, each converted to its
// field's type when it is assigned. Storing it is the recordset's job; this
// part checks what the classic engine checks at the assignment and at the
// update.
//
// Owns the values; borrows the schema, which must outlive it (both belong to
// the same recordset). Throws DaoError: 3020 no record being added or
// edited, 3164 a counter assigned in an edit, 3314 a Null that Required
// refuses, and the conversions' 3421/3163/3349.
#include <cstddef>
#include <vector>

#include "migration/dao/variant.h"

namespace dao {

class TableSchema;

class EditBuffer {
  public:
    enum class Mode { None, Add, Edit };

    explicit EditBuffer(const TableSchema& schema) : m_schema(schema) {}
    EditBuffer(const EditBuffer&) = delete;
    EditBuffer& operator=(const EditBuffer&) = delete;

    Mode mode() const noexcept { return m_mode; }
    bool active() const noexcept { return m_mode != Mode::None; }

    // A new record holding the table's defaults.
    void addNew();
    // The record `current` (column order), to be rewritten.
    void edit(const std::vector<Variant>& current);

    const Variant& value(std::size_t index) const noexcept { return m_values[index]; }
    const std::vector<Variant>& values() const noexcept { return m_values; }

    // Converts `value` to the field's type and puts it in; on failure the
    // field keeps its value.
    void set(std::size_t index, Variant&& value);
    // What Update checks before anything is written: 3020 when no record is
    // being added or edited, 3314 when a required field is Null.
    void checkComplete() const;

    // Hands the values over (swapped with `into`, whose room the next record
    // reuses) and ends the add or edit.
    void takeValues(std::vector<Variant>& into) noexcept {
        m_values.swap(into);
        m_mode = Mode::None;
    }
    // The record was stored, or is dropped.
    void finish() noexcept { m_mode = Mode::None; }
    // An edit belongs to its record: moving on drops it. An added record stays.
    void leaveEdit() noexcept {
        if (m_mode == Mode::Edit) m_mode = Mode::None;
    }

  private:
    const TableSchema& m_schema;
    Mode m_mode = Mode::None;
    std::vector<Variant> m_values;  // valid unless Mode::None
};

}  // namespace dao
