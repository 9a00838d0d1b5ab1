#pragma once
// A field value as the record-set layer reads and writes it: Null, Boolean,
// a whole number, Single, Double, Currency, Date or text. Texts are UTF-8.
#include <compare>
#include <cstdint>
#include <string>
#include <variant>

namespace dao {

// A fixed-point amount with four decimals: 1.5 is {15000}.
struct Currency {
    std::int64_t scaled = 0;
    auto operator<=>(const Currency&) const = default;
};

// A point in time as the client's platform counts it: days since 1899-12-30,
// the fraction being the time of day.
struct Date {
    double serial = 0;
    auto operator<=>(const Date&) const = default;

    // Throws DaoError 3421 for a text that is not "YYYY-MM-DD[( |T)HH:MM[:SS]]".
    static Date parse(const std::string& text);
    static Date fromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0);
    // "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" at midnight.
    std::string toText() const;
};

class Variant {
  public:
    enum class Type { Null, Boolean, Integer, Single, Double, Currency, Date, Text };

    Variant() = default;
    Variant(std::nullptr_t) {}
    Variant(bool value) : m_value(value) {}
    Variant(int value) : m_value(std::int64_t{value}) {}
    Variant(long value) : m_value(std::int64_t{value}) {}
    Variant(long long value) : m_value(std::int64_t{value}) {}
    Variant(float value) : m_value(value) {}
    Variant(double value) : m_value(value) {}
    Variant(Currency value) : m_value(value) {}
    Variant(Date value) : m_value(value) {}
    Variant(const char* value) : m_value(std::string(value)) {}
    Variant(std::string value) : m_value(std::move(value)) {}

    Type type() const noexcept { return static_cast<Type>(m_value.index()); }
    bool isNull() const noexcept { return type() == Type::Null; }

    // Accessors for the held type; calling one for another type is a
    // programming error (std::bad_variant_access).
    bool boolean() const { return std::get<bool>(m_value); }
    std::int64_t integer() const { return std::get<std::int64_t>(m_value); }
    float single() const { return std::get<float>(m_value); }
    double real() const { return std::get<double>(m_value); }
    Currency currency() const { return std::get<Currency>(m_value); }
    Date date() const { return std::get<Date>(m_value); }
    const std::string& text() const { return std::get<std::string>(m_value); }

    // The value's text form: "True"/"False", "42", "1.5", "2026-12-12 10:00:00";
    // Null gives the empty text.
    std::string toText() const;

    bool operator==(const Variant&) const = default;

  private:
    std::variant<std::monostate, bool, std::int64_t, float, double, Currency, Date, std::string>
        m_value;
};

// "Null", or the text form with its type, for test messages.
std::string describe(const Variant& value);

}  // namespace dao
