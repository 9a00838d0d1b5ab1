/*
 * Moves Variants to and from statement columns. bindValue maps each Variant type onto an integer,
 * real, text or null binding. readValue turns a column back into a Variant, chosen by the column's
 * storage class together with the field's declared kind. A value the field type refuses comes back
 * as read rather than throwing, so a column holding an unexpected type stays readable.
 */
#include "migration/dao/storedvalue.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "migration/dao/daoerror.h"
#include "migration/dao/statement.h"

namespace dao {

void bindValue(Statement& statement, int index, const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Null:
            statement.bindNull(index);
            break;
        case Variant::Type::Boolean:
            statement.bindInteger(index, value.boolean() ? 1 : 0);
            break;
        case Variant::Type::Integer:
            statement.bindInteger(index, value.integer());
            break;
        case Variant::Type::Single:
            statement.bindReal(index, value.single());
            break;
        case Variant::Type::Double:
            statement.bindReal(index, value.real());
            break;
        case Variant::Type::Currency:
            // Currency's scaled integer holds ten-thousandths: 123450 binds as 12.345.
            statement.bindReal(index, static_cast<double>(value.currency().scaled) / 10000.0);
            break;
        case Variant::Type::Date:
            statement.bindText(index, value.date().toText());
            break;
        case Variant::Type::Text:
            // The caller's value outlives the statement's step.
            statement.bindTextRef(index, value.text());
            break;
    }
}

namespace {

// readValue, with the text of a text column read by `readText`.
template <class ReadText>
Variant readAs(const Statement& statement, int index, const FieldType& type, ReadText&& readText) {
    using Kind = FieldType::Kind;
    switch (statement.columnType(index)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER: {
            const std::int64_t v = statement.columnInteger(index);
            switch (type.kind()) {
                case Kind::Boolean:
                    return Variant(v != 0);
                case Kind::Currency:
                    // An integer in a currency column is whole units: 12 becomes scaled 120000.
                    return Variant(Currency{v * 10000});
                case Kind::Single:
                    return Variant(static_cast<float>(v));
                case Kind::Double:
                    return Variant(static_cast<double>(v));
                case Kind::DateTime:
                    return Variant(Date{static_cast<double>(v)});
                case Kind::Text:
                case Kind::Memo:
                    // A text field holding an integer reads as its decimal digits, so 42 reads as
                    // "42".
                    return Variant(std::to_string(v));
                default:
                    return Variant(static_cast<long long>(v));
            }
        }
        case SQLITE_FLOAT: {
            const double v = statement.columnReal(index);
            switch (type.kind()) {
                case Kind::Single:
                    return Variant(static_cast<float>(v));
                case Kind::Currency:
                    // Rounded to the nearest ten-thousandth: 1.23456 gives 12345.6, which is
                    // stored scaled as 12346.
                    return Variant(Currency{std::llround(v * 10000.0)});
                case Kind::DateTime:
                    return Variant(Date{v});
                default:
                    break;
            }
            const Variant raw(v);
            try {
                // Other kinds go through the type's conversion; when that conversion is refused,
                // the raw double is returned.
                return type.convert(raw);
            } catch (const DaoError&) {
                return raw;
            }
        }
        default: {
            // Text and every other storage class are read through the caller's reader; text fields
            // keep the text as is, while other kinds try the type's conversion and keep the text
            // when it is refused.
            Variant raw(readText());
            if (type.isText()) return raw;
            try {
                return type.convert(raw);
            } catch (const DaoError&) {
                return raw;
            }
        }
    }
}

}  // namespace

Variant readValue(const Statement& statement, int index, const FieldType& type) {
    // Throws when the engine has no memory for a column's text.
    return readAs(statement, index, type, [&] { return statement.columnText(index); });
}

bool readValueIfConverted(const Statement& statement, int index, const FieldType& type,
                          Variant& value) {
    bool converted = true;
    value = readAs(statement, index, type, [&] {
        auto text = statement.columnTextIfConverted(index);
        if (text) return std::move(*text);
        // No text for lack of memory: the read goes on with empty text and the flag reports it, so
        // the caller can tell this value apart.
        converted = false;
        return std::string();
    });
    return converted;
}

}  // namespace dao
