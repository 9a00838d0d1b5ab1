#include "update/maintenance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/uniquedir.h"

namespace kelvo {
namespace {

// Owner read, write and search on a folder, so that it can be listed and its
// entries deleted. AT_SYMLINK_NOFOLLOW: a folder swapped for a link in the
// meantime makes this fail instead of changing the link's target.
void makeFolderUsable(int parentFd, const char* name) noexcept {
    struct stat st {};
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return;
    fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
}

// Opens a folder for listing without following a link in its last component.
UniqueDir openFolder(int parentFd, const char* name) noexcept {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parentFd, name, flags);
    if (fd < 0 && errno == EACCES) {
        makeFolderUsable(parentFd, name);
        fd = openat(parentFd, name, flags);
    }
    if (fd < 0) return {};
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return {};
    }
    return UniqueDir(dir);
}

void removeContents(DIR* dir) noexcept;

// Empties and removes the sub-folder `name` of the folder open as parentFd.
void removeSubfolder(int parentFd, const char* name) noexcept {
    if (UniqueDir dir = openFolder(parentFd, name)) removeContents(dir.get());
    unlinkat(parentFd, name, AT_REMOVEDIR);
}

void removeContents(DIR* dir) noexcept {
    const int fd = dirfd(dir);
    // Deleting needs write and search permission on the folder itself; the
    // open handle makes this safe against the folder being replaced.
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
        fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    }

    // The whole listing first, then the deletes.
    std::vector<std::string> names;
    try {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
    } catch (...) {
        // Out of memory: work with what was listed.
    }

    for (const auto& name : names) {
        struct stat entrySt {};
        if (fstatat(fd, name.c_str(), &entrySt, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(entrySt.st_mode)) {
            removeSubfolder(fd, name.c_str());
        } else {
            // Files, links and anything else: the entry itself goes. A file's
            // own mode never blocks this here, so it is left alone (changing
            // it would reach any hard link outside the tree).
            unlinkat(fd, name.c_str(), 0);
        }
    }
}

}  // namespace

ShellExecuteRequest registerFileRequest(const std::string& fileName) {
    ShellExecuteRequest request;
    request.verb = "runas";
    request.file = "cmd";
    request.parameters = "/c regsvr32 /s  \"" + fileName + "\"";
    request.directory = "C:\\";
    request.showCommand = 0;
    return request;
}

void removeFolderTree(const std::filesystem::path& folder) noexcept {
    const char* path = folder.c_str();
    struct stat st {};
    if (lstat(path, &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        unlink(path);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;  // not a folder: nothing to remove
    removeSubfolder(AT_FDCWD, path);
}

}  // namespace kelvo
