#include "migration/dao/editbuffer.h"

#include <utility>

#include "migration/dao/daoerror.h"
#include "migration/dao/tableschema.h"

namespace dao {
namespace {

[[noreturn]] void updateWithoutEdit() {
    throw DaoError(errUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
}

// A counter is numbered by the engine: it may stay Null.
bool refusesNull(const TableSchema::Column& column) {
    return column.required && column.type.kind() != FieldType::Kind::Counter;
}

[[noreturn]] void requiredNull(const TableSchema& schema, const TableSchema::Column& column) {
    throw DaoError(errRequiredNull, "The field '" + schema.name() + "." + column.name +
                                        "' cannot contain a Null value because the "
                                        "Required property for this field is set to True.");
}

}  // namespace

void EditBuffer::addNew() {
    // Assigned over the last record's values, so that a copy of many records
    // reuses their room.
    m_values.resize(m_schema.columnCount());
    for (std::size_t i = 0; i < m_values.size(); ++i) m_values[i] = m_schema.column(i).defaultValue;
    m_mode = Mode::Add;
}

void EditBuffer::edit(const std::vector<Variant>& current) {
    m_values = current;
    m_mode = Mode::Edit;
}

void EditBuffer::set(std::size_t index, Variant&& value) {
    const TableSchema::Column& column = m_schema.column(index);
    if (m_mode == Mode::None) updateWithoutEdit();
    if (m_mode == Mode::Edit && column.type.kind() == FieldType::Kind::Counter) {
        throw DaoError(errFieldNotUpdatable, "Field '" + column.name + "' cannot be updated.");
    }
    // A Null that the field refuses fails here, as the classic engine's
    // assignment does: the field keeps its value (its default in an added
    // record) and the record can still be stored.
    if (value.isNull() && refusesNull(column)) requiredNull(m_schema, column);
    m_values[index] = column.type.convert(std::move(value));
}

void EditBuffer::checkComplete() const {
    if (m_mode == Mode::None) updateWithoutEdit();
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const TableSchema::Column& column = m_schema.column(i);
        if (m_values[i].isNull() && refusesNull(column)) requiredNull(m_schema, column);
    }
}

}  // namespace dao
