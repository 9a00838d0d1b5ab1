#pragma once
// The update log: a plain-text file in the application folder
// (kelvo-update.log), appended by every run, one line per event, for
// whoever helps the user afterwards:
//
//     2026-12-12T17:23:01.123Z info download https://.../Kelvo.exe: 200, 524288 bytes, 0.41 s
//
// An ISO-8601 UTC time stamp, a level (info, warn, error) and the event.
// Each line is written whole by one append and reaches the file when it is
// written, so a killed run leaves every line it logged before. Past
// rotateBytes the file is renamed to kelvo-update.log.1 (the one before is
// dropped) and a new one begun.
//
// Writing never changes what the run does: a log that cannot be written (a
// read-only folder, a full disk) is passed over in silence. The events carry
// no value from the databases (names, counts and error numbers only). One
// log may be written from several threads. Nothing here throws.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvo {

class UpdateLog {
  public:
    enum class Level { Info, Warn, Error };
    static constexpr std::uint64_t kRotateBytes = std::uint64_t{1} << 20;
    // For a writer that must only append, never begin a new file.
    static constexpr std::uint64_t kNeverRotate = UINT64_MAX;
    static constexpr const char* kFileName = "kelvo-update.log";

    explicit UpdateLog(std::filesystem::path file, std::uint64_t rotateBytes = kRotateBytes);
    ~UpdateLog();
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    void info(std::string_view event) noexcept { write(Level::Info, event); }
    void warn(std::string_view event) noexcept { write(Level::Warn, event); }
    void error(std::string_view event) noexcept { write(Level::Error, event); }
    void write(Level level, std::string_view event) noexcept;

    const std::filesystem::path& file() const noexcept { return m_file; }

  private:
    // Opens the file when needed, and begins a new one when `lineBytes`
    // more would take it past the bound. False when it cannot be written.
    bool prepare(std::size_t lineBytes) noexcept;
    bool open() noexcept;
    void closeFile() noexcept;

    std::filesystem::path m_file;
    std::uint64_t m_rotateBytes;
    std::mutex m_mutex;
    int m_fd = -1;
};

// The line of one event, as UpdateLog writes it (with its newline): the
// time stamp, the level, and the event with control characters turned into
// blanks so that it stays one line.
std::string logLine(std::int64_t unixMilliseconds, UpdateLog::Level level, std::string_view event);

}  // namespace kelvo
