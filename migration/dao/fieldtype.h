#pragma once
// The type of a field, taken from the declared type of its column in the
// schema, and the conversion that every assignment to such a field makes.
//
// Declared types (case-insensitive):
//   TEXT(n), VARCHAR(n), CHAR(n)            Text of at most n characters (TEXT alone: 255)
//   LONGTEXT, CLOB                          Memo
//   BYTE, TINYINT                           Byte (0..255)
//   SHORT, SMALLINT                         Integer (16-bit)
//   LONG, INT, INTEGER                      Long (32-bit)
//   SINGLE, REAL, FLOAT4                    Single
//   DOUBLE, FLOAT, NUMBER                   Double
//   CURRENCY, MONEY                         Currency
//   YESNO, BIT, BOOLEAN, LOGICAL            Boolean
//   DATETIME, DATE, TIME                    Date/Time
//   INTEGER PRIMARY KEY [AUTOINCREMENT]     Counter (auto-number)
// Any other declared type is taken by its storage class: text-like types as
// Memo, integer-like as Long, others as Double.
#include <string>
#include <string_view>

#include "migration/dao/variant.h"

namespace dao {

class FieldType {
  public:
    enum class Kind {
        Text,
        Memo,
        Byte,
        Integer,
        Long,
        Single,
        Double,
        Currency,
        Boolean,
        DateTime,
        Counter
    };

    FieldType() = default;
    FieldType(Kind kind, int size = 0) : m_kind(kind), m_size(size) {}

    // The type of a column declared as `declared` ("TEXT(50)", "LONG", ...).
    // A table's INTEGER PRIMARY KEY is a Counter; TableSchema decides that.
    static FieldType fromDeclared(std::string_view declared);

    Kind kind() const noexcept { return m_kind; }
    int size() const noexcept { return m_size; }  // Text: the maximum length in characters
    bool isText() const noexcept { return m_kind == Kind::Text || m_kind == Kind::Memo; }
    bool isWholeNumber() const noexcept;

    // Converts a value to this type the way an assignment does: "12" into a
    // Long gives 12, 9 into a Text gives "9", "1"/"True" into a Boolean gives
    // True; Null stays Null. Throws DaoError 3421 (conversion), 3163 (text
    // too long) or 3349 (number out of range).
    Variant convert(Variant value) const;

    bool operator==(const FieldType&) const = default;

  private:
    Kind m_kind = Kind::Memo;
    int m_size = 0;
};

}  // namespace dao
