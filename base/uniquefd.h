#pragma once
// An owned POSIX file descriptor: closed when the owner goes, move-only.
// close() on the way out ignores its result; a caller that must know whether
// the data reached the file closes it itself with release(). Nothing here
// throws.
#include <unistd.h>

#include <utility>

namespace kelvo {

class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    // Takes ownership of `fd`; a negative value means none.
    explicit UniqueFd(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the descriptor held, if any, and takes `fd`.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
        if (old >= 0) ::close(old);
    }

  private:
    int m_fd = -1;
};

}  // namespace kelvo
