/*
 * Gives each Variant value a text form, and converts a Date between its serial day count and a
 * calendar date. daysFromCivil and civilFromDays convert between a day count from 1970-01-01 and
 * year, month and day. kEpochDays moves that count so that day 0 is the Date serial's 1899-12-30.
 * Date::parse checks the text against a pattern and the calendar, then builds the serial through
 * fromCivil. Date::toText goes the other way, and Variant::toText picks a form by the held type,
 * which describe prefixes with the type's name.
 */
#include "migration/dao/variant.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "migration/dao/daoerror.h"

namespace dao {
namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
constexpr long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years start in March here, so that a leap day is the last day of its year. Trace for
    // 1970-01-01: y=1969, era=4, yoe=369, doy=306 and doe=135080, so 4*146097+135080-719468 gives
    // 0.
    y -= m <= 2;
    // The shift by 399 makes the division floor for negative years, so each era is a whole
    // 400-year cycle of 146097 days.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// This value is -25569, so Date serial 25569 is 1970-01-01.
constexpr long long kEpochDays = daysFromCivil(1899, 12, 30);

std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string currencyText(Currency value) {
    const bool negative = value.scaled < 0;
    // Work unsigned so that the most negative amount has a magnitude too.
    const unsigned long long magnitude = negative
                                             ? 0ULL - static_cast<unsigned long long>(value.scaled)
                                             : static_cast<unsigned long long>(value.scaled);
    std::string text = std::to_string(magnitude / 10000);
    // Example: {15000} has a whole part of 1 and a fraction of 5000. That prints as 5000 and is
    // trimmed to "1.5". {-1} gives "-0.0001".
    unsigned long long fraction = magnitude % 10000;
    if (fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04llu", fraction);
        std::string decimals(digits);
        while (decimals.back() == '0') decimals.pop_back();
        text += "." + decimals;
    }
    return negative ? "-" + text : text;
}

}  // namespace

Date Date::fromCivil(int year, int month, int day, int hour, int minute, int second) {
    const long long days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochDays;
    // The time of day is a fraction of a day. For example, fromCivil(1970,1,1,12) gives
    // 43200/86400 = 0.5, so the serial is 25569.5.
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    return Date{static_cast<double>(days) + time};
}

Date Date::parse(const std::string& text) {
    static const std::regex pattern(
        R"(\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) {
        throw DaoError(errConversion, "Data type conversion error: '" + text + "' is not a date.");
    }
    const int year = std::stoi(m[1]);
    const int month = std::stoi(m[2]);
    const int day = std::stoi(m[3]);
    const int hour = m[4].matched ? std::stoi(m[4]) : 0;
    const int minute = m[5].matched ? std::stoi(m[5]) : 0;
    const int second = m[6].matched ? std::stoi(m[6]) : 0;
    // February is allowed 29 days here; the leap test below refuses the 29th in other years. The
    // pattern admits only digits, so no field is negative and only upper bounds are checked.
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
        throw DaoError(errConversion, "Data type conversion error: '" + text + "' is not a date.");
    }
    return fromCivil(year, month, day, hour, minute, second);
}

std::string Date::toText() const {
    // floor keeps the time fraction positive for serials before day 0. Serial -0.25 gives day -1
    // and 64800 seconds, which is 1899-12-29 18:00:00.
    long long days = static_cast<long long>(std::floor(serial));
    long long seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
    // A fraction that rounds up to a full day, such as 0.9999999, is carried to midnight of the
    // next day.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    long long y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(days + kEpochDays, y, m, d);
    char buffer[96];
    // A time of exactly midnight is written as the date alone.
    if (seconds == 0) {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", y, m, d);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld", y, m, d,
                      seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    return buffer;
}

std::string Variant::toText() const {
    switch (type()) {
        case Type::Null:
            return {};
        case Type::Boolean:
            return boolean() ? "True" : "False";
        case Type::Integer:
            return std::to_string(integer());
        case Type::Single:
            // Single uses 7 significant digits and Double uses 15, so 1.5 prints "1.5" and a
            // Double 0.1 prints "0.1".
            return format("%.7g", single());
        case Type::Double:
            return format("%.15g", real());
        case Type::Currency:
            return currencyText(currency());
        case Type::Date:
            return date().toText();
        case Type::Text:
            return text();
    }
    return {};
}

std::string describe(const Variant& value) {
    static const char* const names[] = {"Null",   "Boolean",  "Integer", "Single",
                                        "Double", "Currency", "Date",    "Text"};
    // The names follow the order of Variant::Type, which is also the order of the alternatives
    // inside Variant.
    const char* name = names[static_cast<int>(value.type())];
    if (value.isNull()) return name;
    return std::string(name) + "(" + value.toText() + ")";
}

}  // namespace dao
