#pragma once
// How each field type is kept in the file: texts as text, whole numbers and
// Yes/No as integers, Single/Double/Currency as reals, dates as ISO text (so
// that the file reads plainly with the SQLCipher shell), and how a stored
// value is read back as its field's type. Internal to the database layer.
#include "migration/dao/fieldtype.h"
#include "migration/dao/variant.h"

namespace dao {

class Statement;

// Binds `value` to parameter `index` (1-based). A text is bound without a
// copy: `value` must stay unchanged until the statement has been stepped and
// reset. Throws DaoError when the engine refuses the binding.
void bindValue(Statement& statement, int index, const Variant& value);

// The value of result column `index` (0-based) read as a field of `type`. A
// value that the field's type cannot hold (written by another program) is
// returned as stored. Throws DaoError 7 when the engine has no memory for a
// text.
Variant readValue(const Statement& statement, int index, const FieldType& type);

// readValue into `value`, but false (and the connection keeping no failure)
// where readValue throws for lack of the engine's memory. Throws
// std::bad_alloc.
bool readValueIfConverted(const Statement& statement, int index, const FieldType& type,
                          Variant& value);

}  // namespace dao
