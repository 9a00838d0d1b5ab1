/*
 * Turns declared column types into field types and converts values to them the way the classic
 * engine's assignments do. fromDeclared reads a type name such as VARCHAR(50) into a kind and a
 * size. convert sends each value through numericValue, which reads any variant as a number, and
 * then range-checks, rounds or reformats the result for the kind. A value that cannot be read
 * throws DaoError 3421 and one out of range throws 3349, while Text fields add 3163 for too many
 * characters.
 */
#include "migration/dao/fieldtype.h"

#include <algorithm>
#include <cctype>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/strings.h"
#include "migration/dao/daoerror.h"

namespace dao {
namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
    // which it does not accept.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

[[noreturn]] void conversionError(const Variant& value) {
    throw DaoError(errConversion, "Data type conversion error: " + describe(value) + ".");
}

[[noreturn]] void overflowError(const Variant& value) {
    throw DaoError(errNumericOverflow, "Numeric field overflow: " + describe(value) + ".");
}

// A decimal number written plainly: sign, digits, point, exponent. No hex,
// no "inf" or "nan", nothing after it.
bool parseNumber(std::string_view text, double& out) {
    text = kelvo::trimmed(text);
    if (text.empty()) return false;
    bool digit = false;
    // The scan only screens out hex, "inf", "nan" and words; strtod must then use every character,
    // so "1e", "1-2" and "1.2.3" still fail. Example: " 1.5e3 " gives 1500.
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
            return false;
        }
    }
    if (!digit) return false;
    const std::string copy(text);
    char* end = nullptr;
    out = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isfinite(out);
}

bool parseInteger(std::string_view text, std::int64_t& out) {
    text = kelvo::trimmed(text);
    // Text longer than 20 characters cannot be a 64-bit integer with its sign, so it is left to
    // parseNumber, and a lone sign is refused.
    if (text.empty() || text.size() > 20) return false;
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (!std::isdigit(static_cast<unsigned char>(text[j]))) return false;
    }
    const std::string copy(text);
    // errno is cleared because strtoll sets it only on failure; ERANGE marks a value beyond the
    // 64-bit range, which numericValue then reads as a double through parseNumber.
    errno = 0;
    out = std::strtoll(copy.c_str(), nullptr, 10);
    return errno == 0;
}

// Round half to even, as the platform's numeric conversions do.
double roundEven(double value) {
    // nearbyint follows the current rounding mode, so the mode is set to nearest (ties to even)
    // and then restored, leaving the caller's mode as it was. Example: 2.5 gives 2, 3.5 gives 4.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    return rounded;
}

// The numeric value of any variant, for conversion to a number type.
// Whole numbers come back exact in `whole` when `isWhole` is set.
double numericValue(const Variant& value, std::int64_t& whole, bool& isWhole) {
    // Cleared first so that no stale flag survives; only Boolean, Integer and whole-number text
    // set it.
    isWhole = false;
    switch (value.type()) {
        case Variant::Type::Boolean:
            isWhole = true;
            // True counts as -1, so a True stored in a number field is -1, and a Byte field (0 to
            // 255) refuses it with 3349.
            whole = value.boolean() ? -1 : 0;
            return static_cast<double>(whole);
        case Variant::Type::Integer:
            isWhole = true;
            whole = value.integer();
            return static_cast<double>(whole);
        case Variant::Type::Single:
            return value.single();
        case Variant::Type::Double:
            return value.real();
        case Variant::Type::Currency:
            // Currency holds the amount times 10000: a scaled 12345 is 1.2345.
            return static_cast<double>(value.currency().scaled) / 10000.0;
        case Variant::Type::Date:
            return value.date().serial;
        case Variant::Type::Text: {
            // Integers are tried first so that text like "9007199254740993" keeps every digit in
            // `whole` instead of passing through a double.
            if (parseInteger(value.text(), whole)) {
                isWhole = true;
                return static_cast<double>(whole);
            }
            double number = 0;
            if (parseNumber(value.text(), number)) return number;
            // Text that reads as neither kind of number, such as "abc" or "0x10", fails with 3421.
            conversionError(value);
        }
        case Variant::Type::Null:
            break;
    }
    // Null is not a number: 3421.
    conversionError(value);
}

Variant toWholeNumber(const Variant& value, std::int64_t low, std::int64_t high) {
    std::int64_t whole = 0;
    bool isWhole = false;
    const double number = numericValue(value, whole, isWhole);
    // Fractions are rounded half to even before the range check, so 2.5 stored in an Integer field
    // is 2, and 32767.5 rounds to 32768 and fails with 3349.
    if (!isWhole) {
        const double rounded = roundEven(number);
        // The negated test also turns away NaN, which fails every comparison. The check comes
        // before the cast because casting an out-of-range double to std::int64_t is undefined.
        if (!(rounded >= static_cast<double>(low) && rounded <= static_cast<double>(high))) {
            overflowError(value);
        }
        whole = static_cast<std::int64_t>(rounded);
    }
    // Whole inputs are checked exactly here: the text "40000" into an Integer field gives 3349.
    if (whole < low || whole > high) overflowError(value);
    return Variant(static_cast<long long>(whole));
}

std::size_t characterCount(const std::string& text) {
    // Counts the bytes that do not continue a UTF-8 sequence, which is one per character: "é" is
    // two bytes and one character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

Variant toBoolean(const Variant& value) {
    if (value.type() == Variant::Type::Boolean) return value;
    if (value.type() == Variant::Type::Text) {
        // Words are matched after trimming and case-folding, so " yes " is True. Any other text,
        // such as "2", is read as a number and is True when it is not zero.
        const std::string word = upper(kelvo::trimmed(value.text()));
        if (word == "TRUE" || word == "YES" || word == "ON") return Variant(true);
        if (word == "FALSE" || word == "NO" || word == "OFF") return Variant(false);
    }
    std::int64_t whole = 0;
    bool isWhole = false;
    const double number = numericValue(value, whole, isWhole);
    return Variant(isWhole ? whole != 0 : number != 0.0);
}

Variant toCurrency(const Variant& value) {
    std::int64_t whole = 0;
    bool isWhole = false;
    const double number = numericValue(value, whole, isWhole);
    // Whole amounts up to this limit can be multiplied by 10000 without leaving the 64-bit range.
    // Example: Integer 3 becomes a scaled 30000.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10000;
    if (isWhole) {
        if (whole > limit || whole < -limit) overflowError(value);
        return Variant(Currency{whole * 10000});
    }
    // Fractional amounts are rounded half to even at four decimal places. The bound keeps the cast
    // to std::int64_t in range, and the negated test also turns away NaN.
    const double scaled = roundEven(number * 10000.0);
    if (!(std::fabs(scaled) < 9.2e18)) overflowError(value);
    return Variant(Currency{static_cast<std::int64_t>(scaled)});
}

Variant toDate(const Variant& value) {
    if (value.type() == Variant::Type::Date) return value;
    // Text goes straight to Date::parse, with no check made here.
    if (value.type() == Variant::Type::Text) return Variant(Date::parse(value.text()));
    // A Boolean is refused as a date (3421) rather than read as -1 or 0.
    if (value.type() == Variant::Type::Boolean) conversionError(value);
    std::int64_t whole = 0;
    bool isWhole = false;
    const double serial = numericValue(value, whole, isWhole);
    // The platform's calendar runs from the year 100 to 9999.
    if (serial < -657434.0 || serial >= 2958466.0) overflowError(value);
    return Variant(Date{serial});
}

}  // namespace

bool FieldType::isWholeNumber() const noexcept {
    return m_kind == Kind::Byte || m_kind == Kind::Integer || m_kind == Kind::Long ||
           m_kind == Kind::Counter;
}

FieldType FieldType::fromDeclared(std::string_view declared) {
    const std::string type = upper(kelvo::trimmed(declared));
    // The base name is whatever comes before any '(', and the size is the number after it:
    // "varchar( 50 )" gives base VARCHAR and size 50.
    const std::string base = std::string(kelvo::trimmed(type.substr(0, type.find('('))));
    int size = 0;
    if (const auto open = type.find('('); open != std::string::npos) {
        // atoi stops at the first character that is not a digit and gives 0 when there is none, so
        // "TEXT()" and "TEXT(x)" fall back to 255.
        size = std::atoi(type.c_str() + open + 1);
    }

    if (base == "TEXT" || base == "VARCHAR" || base == "CHAR") {
        return {Kind::Text, size > 0 ? size : 255};
    }
    struct Name {
        const char* name;
        Kind kind;
    };
    // Matches exact names only, after the size is cut off: "LONG" is Long while "LONGTEXT" is
    // Memo, and a name with no entry goes on to the substring tests below.
    static const Name names[] = {
        {"LONGTEXT", Kind::Memo},     {"CLOB", Kind::Memo},       {"BYTE", Kind::Byte},
        {"TINYINT", Kind::Byte},      {"SHORT", Kind::Integer},   {"SMALLINT", Kind::Integer},
        {"LONG", Kind::Long},         {"INT", Kind::Long},        {"INTEGER", Kind::Long},
        {"SINGLE", Kind::Single},     {"REAL", Kind::Single},     {"FLOAT4", Kind::Single},
        {"DOUBLE", Kind::Double},     {"FLOAT", Kind::Double},    {"NUMBER", Kind::Double},
        {"CURRENCY", Kind::Currency}, {"MONEY", Kind::Currency},  {"YESNO", Kind::Boolean},
        {"BIT", Kind::Boolean},       {"BOOLEAN", Kind::Boolean}, {"LOGICAL", Kind::Boolean},
        {"DATETIME", Kind::DateTime}, {"DATE", Kind::DateTime},   {"TIME", Kind::DateTime},
    };
    for (const auto& n : names) {
        if (base == n.name) return {n.kind};
    }
    // SQLite's own affinity rules for anything else.
    if (base.find("INT") != std::string::npos) return {Kind::Long};
    if (base.find("CHAR") != std::string::npos || base.find("TEXT") != std::string::npos ||
        base.find("CLOB") != std::string::npos || base.empty()) {
        return {Kind::Memo};
    }
    return {Kind::Double};
}

Variant FieldType::convert(Variant value) const {
    // Null passes unchanged into every type; whether a field may hold Null is checked in
    // EditBuffer.
    if (value.isNull()) return value;
    switch (m_kind) {
        case Kind::Text:
        case Kind::Memo: {
            // A value of any other type becomes text through toText. Only Text fields have a size
            // limit; Memo fields do not.
            Variant text =
                value.type() == Variant::Type::Text ? std::move(value) : Variant(value.toText());
            // A text has no more characters than bytes: only a long one is counted.
            const auto size = static_cast<std::size_t>(m_size);
            // Example: for a field of 5, "héllo" is 6 bytes but 5 characters and is accepted,
            // while "hello!" is 6 of both and fails with 3163.
            if (m_kind == Kind::Text && text.text().size() > size &&
                characterCount(text.text()) > size) {
                throw DaoError(errFieldTooSmall,
                               "The field is too small to accept the amount of data you attempted "
                               "to add (" +
                                   std::to_string(characterCount(text.text())) +
                                   " characters into a field of " + std::to_string(m_size) + ").");
            }
            return text;
        }
        // The ranges are those of an unsigned byte and of 16-bit and 32-bit integers; a Counter
        // converts like a Long.
        case Kind::Byte:
            return toWholeNumber(value, 0, 255);
        case Kind::Integer:
            return toWholeNumber(value, -32768, 32767);
        case Kind::Long:
        case Kind::Counter:
            return toWholeNumber(value, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
        case Kind::Single: {
            if (value.type() == Variant::Type::Single) return value;
            std::int64_t whole = 0;
            bool isWhole = false;
            const double number = numericValue(value, whole, isWhole);
            // Only magnitudes above FLT_MAX fail with 3349; very small values may round to zero in
            // the float.
            if (std::fabs(number) > FLT_MAX) overflowError(value);
            return Variant(static_cast<float>(number));
        }
        case Kind::Double: {
            // Double takes every readable value with no range check; text that is no number still
            // fails with 3421.
            if (value.type() == Variant::Type::Double) return value;
            std::int64_t whole = 0;
            bool isWhole = false;
            return Variant(numericValue(value, whole, isWhole));
        }
        case Kind::Currency:
            return toCurrency(value);
        case Kind::Boolean:
            return toBoolean(value);
        case Kind::DateTime:
            return toDate(value);
    }
    // Reached only for a kind value outside the enumerators.
    conversionError(value);
}

}  // namespace dao
