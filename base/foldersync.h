#pragma once
// Making what was written durable, and telling real folders from links to
// them. A rename or a removal is on the disk only once its folder has been
// flushed; a file's content and its mode only once the file has. Nothing
// here throws.
#include <filesystem>
#include <system_error>

namespace kelvo {

// Flushes the content and metadata of the file at `path` (its mode too).
// Returns the error (empty on success).
std::error_code syncFile(const std::filesystem::path& path) noexcept;

// Makes the entries of `folder` (a rename, a removal) durable. Returns the
// error (empty on success).
std::error_code syncFolder(const std::filesystem::path& folder) noexcept;

// The folder that holds `file`: its parent, or "." for a bare name.
std::filesystem::path folderOf(const std::filesystem::path& file);

// Whether `path` is a folder itself, not a symbolic link to one and not a
// file. False when it cannot be examined.
bool isRealFolder(const std::filesystem::path& path) noexcept;

}  // namespace kelvo
