#pragma once
// A folder on a file system of its own, of a fixed small size, that really
// fills up: writes past its size fail with ENOSPC, as on a full disk. It is a
// tmpfs mounted on a fresh temporary folder, unmounted and removed when the
// object goes away.
//
// Mounting needs root (CAP_SYS_ADMIN). Without it nothing is mounted and
// nothing throws: available() is false and why() tells why, so that a test
// can skip with that reason; path() is then an ordinary temporary folder.
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/tempdir.h"

namespace kelvo::test {

class SmallFileSystem {
  public:
    // `bytes` is rounded up to whole pages by the kernel. Throws only
    // std::bad_alloc.
    explicit SmallFileSystem(std::uintmax_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool available() const { return m_mounted; }
    const std::string& why() const { return m_why; }

    // The mounted folder, without a trailing slash; empty when even the
    // temporary folder could not be made.
    const std::string& path() const;
    // path() + "/" + relative.
    std::string file(const std::string& relative) const;

    // Bytes an unprivileged writer can still write (statvfs f_bavail *
    // f_frsize). Throws std::runtime_error when the folder cannot be asked.
    std::uintmax_t freeBytes() const;

    // Grows a filler file in the folder until at most `bytes` are free, and
    // returns the bytes free then: `bytes` rounded down to whole pages.
    // Asking for more than is free shrinks nothing. Throws
    // std::runtime_error when the file system is not available or the filler
    // cannot be written.
    std::uintmax_t leaveFree(std::uintmax_t bytes);
    // Removes the filler: the space it held is free again. Throws
    // std::runtime_error when it cannot be removed.
    void removeFiller();
    // The filler's path (it lies in path(), among the test's files).
    std::string fillerPath() const;

  private:
    std::optional<TempDir> m_dir;
    bool m_mounted = false;
    std::string m_why;
};

}  // namespace kelvo::test
