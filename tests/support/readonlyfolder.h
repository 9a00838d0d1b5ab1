#pragma once
// Makes a folder refuse new entries for as long as the object lives: the
// permission bits for a user, a read-only mount for root (whom the bits do
// not stop; the folder must then be a mount point, a SmallFileSystem's for
// instance). done() says whether it worked. Nothing here throws.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kelvo::test {

class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const std::string& folder) : m_folder(folder) {
        if (::geteuid() != 0) {
            m_done = ::chmod(folder.c_str(), 0555) == 0;
        } else {
            m_remounted =
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
            m_done = m_remounted;
        }
    }
    ~ReadOnlyFolder() { restore(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool done() const { return m_done; }
    void restore() {
        if (!m_done) return;
        m_done = false;
        if (m_remounted) {
            ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT, nullptr);
        } else {
            ::chmod(m_folder.c_str(), 0755);
        }
    }

  private:
    std::string m_folder;
    bool m_remounted = false;
    bool m_done = false;
};

}  // namespace kelvo::test
