#pragma once
// The application folder's record of the release that the last complete
// update installed, so that an older release, even one its maker signed,
// is never installed over a newer one. One small file, "kelvo-release" in
// the application folder, holding one line: "release <number>\n". The
// commit phase writes it whole (writeWholeFile) as its last step.
//
// Nothing here throws except std::bad_alloc.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
    // The record's path in `appFolder`.
    static std::filesystem::path path(const std::filesystem::path& appFolder);
};

}  // namespace kelvo
