/*
 * Makes a file or folder durable by opening it read-only and calling fsync on that descriptor,
 * which closes when syncPath returns; folderOf and isRealFolder are path helpers for the same
 * callers.
 */
#include "base/foldersync.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/posixerror.h"
#include "base/uniquefd.h"

namespace kelvo {
namespace fs = std::filesystem;

namespace {

std::error_code syncPath(const fs::path& path, int flags) noexcept {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd) return lastError();
    if (::fsync(fd.get()) != 0) return lastError();
    return {};
}

}  // namespace

std::error_code syncFile(const fs::path& path) noexcept { return syncPath(path, 0); }

std::error_code syncFolder(const fs::path& folder) noexcept {
    return syncPath(folder, O_DIRECTORY);
}

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

bool isRealFolder(const fs::path& path) noexcept {
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a folder gives false; on error ec is set
    // and the status is not a directory.
    return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace kelvo
