#pragma once
// Comparisons of ASCII text without regard to case, as file names, header
// names and database names are compared here. Bytes outside ASCII are
// compared as they are. Nothing here throws.
#include <cstddef>
#include <string_view>

namespace kelvo {

constexpr char asciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool startsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
    }
    return true;
}

constexpr bool equalsNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

}  // namespace kelvo
