#include "base/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "base/foldersync.h"
#include "base/posixerror.h"
#include "base/uniquedir.h"

namespace kelvo {
namespace fs = std::filesystem;

namespace {

// The temporary file of <name> is "." + name + ".part-" + 12 lowercase hex
// digits. The file that is written and the clean-up after a killed run both
// go by these, so that a leftover is always recognised and nothing else ever
// is.
constexpr std::string_view kPartInfix = ".part-";
constexpr std::size_t kPartSuffixDigits = 12;
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Names are random, so a clash with a file of a killed run is rare; a few
// more tries settle it.
constexpr int kCreateAttempts = 100;

// Disk writes are started every so many bytes while the file grows, so that
// the final fsync finds little left to do (and dirty pages do not pile up).
// What the fsync still writes is the tail after the last start, which the
// writer waits for; at 8 MiB that tail was a few milliseconds on a fast
// disk, at 2 MiB about one.
constexpr std::int64_t kWritebackBytes = 2 * 1024 * 1024;

std::uint64_t randomBits() noexcept {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
        return bits;
    }
    // No entropy yet (early boot): the name need only differ from its
    // neighbours', which O_EXCL checks anyway.
    static std::atomic<std::uint64_t> counter{0};
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
           (++counter * 0x9E3779B97F4A7C15ull);
}

std::string partFileName(const std::string& name, std::uint64_t bits) {
    std::string part = "." + name;
    part += kPartInfix;
    for (std::size_t i = 0; i < kPartSuffixDigits; ++i, bits >>= 4) part += kHexDigits[bits & 15];
    return part;
}

bool isPartFileName(std::string_view entry, std::string_view name) {
    if (entry.size() != 1 + name.size() + kPartInfix.size() + kPartSuffixDigits) return false;
    if (entry[0] != '.' || entry.substr(1, name.size()) != name) return false;
    entry.remove_prefix(1 + name.size());
    if (entry.substr(0, kPartInfix.size()) != kPartInfix) return false;
    entry.remove_prefix(kPartInfix.size());
    return std::all_of(entry.begin(), entry.end(),
                       [](char c) { return kHexDigits.find(c) != std::string_view::npos; });
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_folderFd(std::move(other.m_folderFd)),
      m_name(std::exchange(other.m_name, {})),
      m_path(std::move(other.m_path)),
      m_target(std::move(other.m_target)),
      m_folder(std::move(other.m_folder)),
      m_written(other.m_written),
      m_writebackFrom(other.m_writebackFrom) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_fd = std::move(other.m_fd);
        m_folderFd = std::move(other.m_folderFd);
        m_name = std::exchange(other.m_name, {});
        m_path = std::move(other.m_path);
        m_target = std::move(other.m_target);
        m_folder = std::move(other.m_folder);
        m_written = other.m_written;
        m_writebackFrom = other.m_writebackFrom;
    }
    return *this;
}

void AtomicFile::discard() noexcept {
    m_fd.reset();
    if (m_folderFd && !m_name.empty()) ::unlinkat(m_folderFd.get(), m_name.c_str(), 0);
    m_folderFd.reset();
    m_name.clear();
}

AtomicFile::Error AtomicFile::fail(Stage stage) noexcept {
    // errno is read before the removal can change it.
    const std::error_code error = lastError();
    discard();
    return {stage, error};
}

AtomicFile::Error AtomicFile::create(const fs::path& target,
                                     std::optional<fs::perms> exactMode) noexcept {
    discard();
    m_path.clear();
    m_written = 0;
    m_writebackFrom = 0;
    try {
        const std::string name = target.filename().string();
        if (name.empty()) return {Stage::Create, std::make_error_code(std::errc::is_a_directory)};
        m_target = target;
        m_folder = folderOf(target);
        // O_PATH: the folder need only be searchable, as for a plain open of
        // a file in it. The temporary file is then removed from this very
        // folder even if the folder was moved meanwhile.
        UniqueFd folder(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return {Stage::Create, lastError()};
        const mode_t mode = exactMode ? static_cast<mode_t>(*exactMode & fs::perms::mask) : 0666;
        std::error_code error = std::make_error_code(std::errc::file_exists);
        for (int attempt = 0; attempt < kCreateAttempts && error == std::errc::file_exists;
             ++attempt) {
            std::string part = partFileName(name, randomBits());
            UniqueFd fd(::openat(folder.get(), part.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (!fd) {
                error = lastError();
                continue;
            }
            m_path = m_folder.native() + "/" + part;
            m_fd = std::move(fd);
            m_folderFd = std::move(folder);
            m_name = std::move(part);
            // The umask may have taken bits away; exactly these are wanted.
            if (exactMode && ::fchmod(m_fd.get(), mode) != 0) return fail(Stage::Create);
            return {};
        }
        return {Stage::Create, error};
    } catch (const std::bad_alloc&) {
        discard();
        return {Stage::Create, std::make_error_code(std::errc::not_enough_memory)};
    }
}

AtomicFile::Error AtomicFile::write(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd.get(), bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Stage::Write);
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        m_written += n;
    }
    if (m_written - m_writebackFrom >= kWritebackBytes) {
        ::sync_file_range(m_fd.get(), m_writebackFrom, m_written - m_writebackFrom,
                          SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
    return {};
}

std::int64_t AtomicFile::freeBytes() const noexcept {
    struct statvfs fileSystem {};
    if (!m_fd || ::fstatvfs(m_fd.get(), &fileSystem) != 0) return -1;
    return static_cast<std::int64_t>(fileSystem.f_bavail) *
           static_cast<std::int64_t>(fileSystem.f_frsize);
}

AtomicFile::Error AtomicFile::commit(const BeforeRename& beforeRename) noexcept {
    if (::fsync(m_fd.get()) != 0) return fail(Stage::Flush);
    if (::close(m_fd.release()) != 0) return fail(Stage::Close);
    if (beforeRename) {
        std::error_code error;
        try {
            error = beforeRename();
        } catch (...) {
            error = std::make_error_code(std::errc::operation_canceled);
        }
        if (error) {
            discard();
            return {Stage::BeforeRename, error};
        }
    }
    // The target by its path, as the caller named it: a folder that was
    // moved away fails here rather than receiving the file elsewhere.
    if (::renameat(m_folderFd.get(), m_name.c_str(), AT_FDCWD, m_target.c_str()) != 0) {
        return fail(Stage::Rename);
    }
    m_name.clear();
    m_folderFd.reset();
    // The rename reaches the disk with the folder's entries: a folder that
    // cannot be flushed may lose the file in a crash.
    if (const auto error = syncFolder(m_folder)) return {Stage::FlushFolder, error};
    return {};
}

void AtomicFile::removeLeftovers(const fs::path& target) noexcept {
    try {
        const std::string name = target.filename().string();
        if (name.empty()) return;
        UniqueDir directory(::opendir(folderOf(target).c_str()));
        if (!directory) return;
        const int folderFd = ::dirfd(directory.get());
        // Collected first: the listing is not disturbed by its own removals.
        std::vector<std::string> leftovers;
        while (const dirent* entry = ::readdir(directory.get())) {
            if (isPartFileName(entry->d_name, name)) leftovers.emplace_back(entry->d_name);
        }
        for (const auto& leftover : leftovers) {
            struct stat info {};
            if (::fstatat(folderFd, leftover.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // unlinkat without AT_REMOVEDIR never removes a folder, even one
            // that took the name after the check.
            if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
                ::unlinkat(folderFd, leftover.c_str(), 0);
            }
        }
    } catch (...) {
        // Out of memory: the leftovers stay for a later clean-up.
    }
}

}  // namespace kelvo
