#pragma once
// The application folder's record of the release that the last complete
// update installed, so that an older release, even one its maker signed,
// is never installed over a newer one. One small file, "kelvo-release" in
// the application folder, holding one line: "release <number>\n". It is
// written whole (AtomicFile) as the last step of the commit phase.
//
// Nothing here throws except std::bad_alloc.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kelvo {

struct ReleaseRecord {
    static constexpr const char* kFileName = "kelvo-release";

    // The recorded release of `appFolder`: 0 when there is no record (no
    // signed release was installed yet). std::nullopt and the reason in
    // *error when the record is there but cannot be read or is not one line
    // "release <number>" (it is then not to be trusted either way).
    static std::optional<std::uint64_t> read(const std::filesystem::path& appFolder,
                                             std::string* error);
    // The record's content for `release`.
    static std::string text(std::uint64_t release);
    // Writes the record whole (temporary file, flush, rename, folder flush).
    // Returns the error; empty on success. Never throws.
    static std::error_code write(const std::filesystem::path& appFolder,
                                 std::uint64_t release) noexcept;
};

}  // namespace kelvo
