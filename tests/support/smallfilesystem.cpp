#include "tests/support/smallfilesystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kelvo::test {
namespace {

constexpr const char* kFillerName = ".filler";

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

SmallFileSystem::SmallFileSystem(std::uintmax_t bytes) {
    try {
        m_dir.emplace("kelvo-smallfs");
    } catch (const std::runtime_error& e) {
        m_why = e.what();
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", m_dir->path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        const bool refused = errno == EPERM;
        m_why = errnoText("cannot mount a tmpfs of " + std::to_string(bytes) + " bytes on " +
                          m_dir->path());
        if (refused) m_why += " (mounting needs root or CAP_SYS_ADMIN)";
        return;
    }
    m_mounted = true;
}

SmallFileSystem::~SmallFileSystem() {
    // The tmpfs goes before TempDir removes the folder: removing through a
    // live mount would only empty it and leave the mount point behind. A file
    // still open somewhere keeps the mount busy; it is then detached and goes
    // away with its last user.
    if (m_mounted && ::umount2(m_dir->path().c_str(), 0) != 0) {
        ::umount2(m_dir->path().c_str(), MNT_DETACH);
    }
}

const std::string& SmallFileSystem::path() const {
    static const std::string none;
    return m_dir ? m_dir->path() : none;
}

std::string SmallFileSystem::file(const std::string& relative) const {
    return path() + "/" + relative;
}

std::string SmallFileSystem::fillerPath() const { return file(kFillerName); }

std::uintmax_t SmallFileSystem::freeBytes() const {
    struct statvfs info {};
    if (::statvfs(path().c_str(), &info) != 0) {
        throw std::runtime_error(errnoText("cannot ask the free space of " + path()));
    }
    return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

std::uintmax_t SmallFileSystem::leaveFree(std::uintmax_t bytes) {
    if (!m_mounted) throw std::runtime_error("no small file system: " + m_why);
    const FileDescriptor filler(
        ::open(fillerPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (filler.get() < 0) throw std::runtime_error(errnoText("cannot open " + fillerPath()));

    const std::vector<char> zeros(64 * 1024, '\0');
    // The file system hands out whole pages, so the free space drops a page
    // at a time; it is asked again rather than computed.
    for (std::uintmax_t free = freeBytes(); free > bytes; free = freeBytes()) {
        const auto chunk =
            static_cast<std::size_t>(std::min<std::uintmax_t>(free - bytes, zeros.size()));
        if (::write(filler.get(), zeros.data(), chunk) < 0) {
            if (errno == ENOSPC) break;
            if (errno == EINTR) continue;
            throw std::runtime_error(errnoText("cannot grow " + fillerPath()));
        }
    }
    return freeBytes();
}

void SmallFileSystem::removeFiller() {
    std::error_code ec;
    std::filesystem::remove(fillerPath(), ec);
    if (ec) throw std::runtime_error("cannot remove " + fillerPath() + ": " + ec.message());
}

}  // namespace kelvo::test
