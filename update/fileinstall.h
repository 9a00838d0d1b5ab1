#pragma once
// Putting a staged download in place of an installed client file.
#include <filesystem>

namespace kelvo {

// Moves `staged` over `installed` so that, at every instant, `installed` is
// either the whole old file or the whole new one: one rename within the
// folder (through a copy next to `installed` when the two lie on different
// file systems). The new file keeps the old one's permission bits, or gets
// `newFileMode` when there was no old file. Returns false, leaving the
// installed file as it was, when the staged file cannot be put in place.
bool installStagedFile(const std::filesystem::path& staged, const std::filesystem::path& installed,
                       std::filesystem::perms newFileMode) noexcept;

// The folder of the running program's executable, resolved, without a
// trailing separator.
std::filesystem::path applicationFolder();

}  // namespace kelvo
