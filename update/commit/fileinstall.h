#pragma once
// Putting a staged download in place of an installed client file.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/fileidentity.h"

namespace kelvo {

// Why a file cannot be put in place, where no system error says it.
enum class InstallError {
    NotARegularFile = 1,  // the staged file, or what stands at the installed path
    EmptyFile,            // the staged file has no content
    AnotherFile,          // the staged file is not the one that was checked and migrated
};
const std::error_category& installCategory() noexcept;
std::error_code make_error_code(InstallError error) noexcept;

// Moves `staged` over `installed` so that, at every instant, `installed` is
// either the whole old file or the whole new one: one rename within the
// folder (through a copy next to `installed` when the two lie on different
// file systems, written as an AtomicFile; such a copy first clears what a
// killed one left there), after the checks of checkStagedFile. The new file
// keeps the old one's permission bits, or gets `newFileMode` when there was
// no old file. A rollback journal beside `installed`
// (`<installed>-journal`) belongs to the file being replaced and is removed
// first, so that it can never be played back into the new one.
//
// Returns the error (empty on success). The installed file is then as it
// was, except when the rename succeeded and the folder could not be flushed
// to the disk after it: then the new file stands there but may not survive
// a crash, and the error says so. Never throws.
std::error_code installStagedFile(const std::filesystem::path& staged,
                                  const std::filesystem::path& installed,
                                  std::filesystem::perms newFileMode,
                                  std::optional<FileIdentity> expected = std::nullopt) noexcept;

// Why `staged` cannot be put in place of `installed` as installStagedFile
// does it, as far as that can be known without changing anything: it must be
// a non-empty regular file (the very one, when `expected` is given),
// `installed` a regular file or nothing, and both folders writable. Empty
// when nothing stands in the way. Never throws.
std::error_code checkStagedFile(const std::filesystem::path& staged,
                                const std::filesystem::path& installed,
                                std::optional<FileIdentity> expected = std::nullopt) noexcept;

// Writes `content` as the whole of `target`: at every instant, and after a
// crash, `target` is its old self (or nothing) or all of `content` (see
// AtomicFile). The file keeps the old one's permission bits, or gets `mode`
// when there was none. The temporary files of a write killed before are
// removed first. Returns the error (empty on success). Never throws.
std::error_code writeWholeFile(const std::filesystem::path& target, std::string_view content,
                               std::filesystem::perms mode) noexcept;

// Why writeWholeFile cannot write `target`, as far as that can be known
// without changing anything: a folder or a link stands there, or its folder
// is not writable. Empty when nothing stands in the way. Never throws.
std::error_code checkWholeFile(const std::filesystem::path& target) noexcept;

// Removes the rollback journal beside `file` (`<file>-journal`), which
// belongs to the file about to be replaced: SQLite would play it back into
// whatever file next bears the name. The removal reaches the disk before the
// caller's rename. Returns the error (empty when there was none to remove);
// a journal that stays is an error.
std::error_code removeStaleJournal(const std::filesystem::path& file) noexcept;

}  // namespace kelvo

template <>
struct std::is_error_code_enum<kelvo::InstallError> : std::true_type {};
