#include "update/fileinstall.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace kelvo {
namespace fs = std::filesystem;

namespace {

// Makes a rename within `folder` durable.
void syncFolder(const fs::path& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool syncFile(const fs::path& file) noexcept {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool installStagedFile(const fs::path& staged, const fs::path& installed,
                       fs::perms newFileMode) noexcept {
    std::error_code ec;
    if (!fs::is_regular_file(staged, ec)) return false;

    const auto oldStatus = fs::symlink_status(installed, ec);
    fs::perms mode = newFileMode;
    if (fs::is_regular_file(oldStatus)) {
        mode = oldStatus.permissions() & fs::perms::mask;
    } else if (fs::exists(oldStatus)) {
        // A folder or a link where the client's file belongs: leave it be.
        return false;
    }

    fs::permissions(staged, mode, fs::perm_options::replace, ec);
    if (ec) return false;
    fs::rename(staged, installed, ec);
    if (!ec) {
        syncFolder(installed.parent_path());
        return true;
    }
    if (ec != std::errc::cross_device_link) return false;

    // The staging folder is on another file system: copy next to the
    // installed file first, so that the final step is still one rename.
    std::string name = ".";
    name += installed.filename().string();
    name += ".new";
    const fs::path copy = installed.parent_path() / name;
    fs::remove(copy, ec);
    if (!fs::copy_file(staged, copy, ec) || ec || !syncFile(copy)) {
        fs::remove(copy, ec);
        return false;
    }
    fs::permissions(copy, mode, fs::perm_options::replace, ec);
    fs::rename(copy, installed, ec);
    if (ec) {
        fs::remove(copy, ec);
        return false;
    }
    syncFolder(installed.parent_path());
    fs::remove(staged, ec);
    return true;
}

fs::path applicationFolder() { return fs::canonical("/proc/self/exe").parent_path(); }

}  // namespace kelvo
