#pragma once
// The error of the POSIX call that just failed, as a std::error_code in the
// generic category, so that it compares equal to std::errc values. Call it
// before anything else can change errno. Nothing here throws.
#include <cerrno>
#include <system_error>

namespace kelvo {

inline std::error_code lastError() noexcept { return {errno, std::generic_category()}; }

}  // namespace kelvo
