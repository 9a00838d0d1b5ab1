#pragma once
// An exclusive lock on a folder, held for as long as the object lives (and
// by no child process): one run of the updater at a time per application
// folder. It is an advisory lock (flock) on the folder itself, so it leaves
// nothing behind and goes with the process however that ends.
#include <filesystem>
#include <system_error>

namespace kelvo {

class FolderLock {
  public:
    // Tries once, without waiting. Never throws.
    explicit FolderLock(const std::filesystem::path& folder) noexcept;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const noexcept { return m_fd >= 0; }
    // Why the lock is not held: EWOULDBLOCK while another holder has it, or
    // the error of opening the folder.
    std::error_code error() const noexcept { return m_error; }

  private:
    int m_fd = -1;
    std::error_code m_error;
};

}  // namespace kelvo
