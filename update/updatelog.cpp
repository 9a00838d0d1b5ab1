#include "update/updatelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace kelvo {

std::string logLine(std::int64_t unixMilliseconds, UpdateLog::Level level, std::string_view event) {
    const std::time_t seconds = static_cast<std::time_t>(unixMilliseconds / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(unixMilliseconds % 1000));
    static constexpr const char* kLevels[] = {"info", "warn", "error"};
    std::string line = stamp;
    line += ' ';
    line += kLevels[static_cast<int>(level)];
    line += ' ';
    for (const char c : event) {
        const auto u = static_cast<unsigned char>(c);
        line += u < 0x20 || u == 0x7f ? ' ' : c;
    }
    line += '\n';
    return line;
}

UpdateLog::UpdateLog(std::filesystem::path file, std::uint64_t rotateBytes)
    : m_file(std::move(file)), m_rotateBytes(rotateBytes) {}

UpdateLog::~UpdateLog() { closeFile(); }

void UpdateLog::closeFile() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool UpdateLog::open() noexcept {
    // Never through a link: the log goes where it is expected, or nowhere.
    m_fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    return m_fd >= 0;
}

bool UpdateLog::prepare(std::size_t lineBytes) noexcept {
    if (m_fd < 0 && !open()) return false;
    struct stat info {};
    if (::fstat(m_fd, &info) == 0 && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) + lineBytes > m_rotateBytes) {
        closeFile();
        std::string previous = m_file.string();
        previous += ".1";
        ::rename(m_file.c_str(), previous.c_str());
        return open();
    }
    return true;
}

void UpdateLog::write(Level level, std::string_view event) noexcept {
    try {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const std::string line = logLine(now, level, event);
        const std::lock_guard lock(m_mutex);
        if (!prepare(line.size())) return;
        // O_APPEND puts the whole line at the end in one write; a short one
        // (a full disk) is not retried, so no line is ever split by another.
        ssize_t written;
        do {
            written = ::write(m_fd, line.data(), line.size());
        } while (written < 0 && errno == EINTR);
    } catch (...) {
        // Out of memory: the event is not logged, the run goes on.
    }
}

}  // namespace kelvo
