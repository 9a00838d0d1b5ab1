#pragma once
// Bytes for the body of a test download: a fixed pseudo-random sequence, so
// that a byte lost, repeated or out of place shows, and the same bytes come
// back for the same seed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo::test {

inline std::string someBytes(std::size_t size, std::uint32_t seed = 12345) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace kelvo::test
