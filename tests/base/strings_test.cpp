#include "base/strings.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace kelvo {
namespace {

struct Comparison {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool aStartsWithB;
};

// Only ASCII letters fold: bytes outside ASCII, digits and punctuation next
// to the letter range ('@', '[', '`', '{') compare as they are.
constexpr Comparison kComparisons[] = {
    {"Kelvo.exe", "KELVO.EXE", true, true},
    {"Content-Length", "content-length", true, true},
    {"", "", true, true},
    {"Master.MDB", "Master", false, true},
    {"Master", "Master.MDB", false, false},
    {"@", "`", false, false},
    {"[", "{", false, false},
    {"\xC3\x84", "\xC3\xA4", false, false},
    {"A1", "a2", false, false},
};

TEST(Strings, CompareAsciiWithoutCase) {
    for (const auto& c : kComparisons) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(equalsNoCase(c.b, c.a), c.equal);
        EXPECT_EQ(startsWithNoCase(c.a, c.b), c.aStartsWithB);
    }
    static_assert(equalsNoCase("DialNumber", "dialnumber"), "usable at compile time");
}

// Blanks go at both ends only; what is inside stays, and bytes outside ASCII
// are no blanks.
TEST(Strings, TrimBlanksAtBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t PWD \r\n", "PWD"},    {"a b", "a b"}, {" \v\f ", ""}, {"", ""},
        {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trimmed(text), expected) << text;
}

}  // namespace
}  // namespace kelvo
