#pragma once
// Which file a path names: its device and inode. A file keeps its identity
// while it is written in place and when it is renamed; another file renamed
// over the same path has another. Used to make sure that what is put in
// place is the very file that was migrated.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace kelvo {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path` itself (a symbolic link is not
// followed); nullopt when there is none.
inline std::optional<FileIdentity> identityOf(const std::filesystem::path& path) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace kelvo
