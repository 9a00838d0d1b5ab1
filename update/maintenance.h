#pragma once
// The progress window's maintenance operations, as plain functions so that
// they can be checked without a window: the shell request that registers a
// COM server file, and the removal of a folder with everything in it.
// removeFolderTree never throws.
#include <filesystem>
#include <string>

#include "update/launcher.h"

namespace kelvo {

// The request that registers a COM server file, elevated and silent: the verb
// "runas" on "cmd" with "/c regsvr32 /s  " (two blanks), then the file name in
// double quotes; working folder "C:\", window hidden. The name is taken as it
// is, blanks and all.
ShellExecuteRequest registerFileRequest(const std::string& fileName);

// Deletes a folder with all its files and sub-folders, depth first: each
// folder is listed completely (hidden entries too) before any of its entries
// is touched, and each sub-folder is emptied and removed before the next
// entry of its parent is handled.
//
// Folders inside the tree are made readable and writable for their owner
// first, so that read-only folders do not stop the removal. A symbolic link
// is removed as a link and never followed, so nothing outside the folder is
// ever read, changed or removed; a path that is itself a link is unlinked.
// Failures are ignored entry by entry: an entry that cannot be deleted stays,
// and then its folder stays too. The caller learns nothing of it.
void removeFolderTree(const std::filesystem::path& folder) noexcept;

}  // namespace kelvo
