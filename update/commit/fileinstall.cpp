#include "update/commit/fileinstall.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "base/atomicfile.h"
#include "base/foldersync.h"
#include "base/posixerror.h"
#include "base/uniquefd.h"
#include "migration/dao/database.h"

namespace kelvo {
namespace fs = std::filesystem;
using dao::journalOf;

namespace {

std::error_code writableFolder(const fs::path& folder) noexcept {
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return lastError();
    return {};
}

class InstallCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "install"; }
    std::string message(int value) const override {
        switch (static_cast<InstallError>(value)) {
            case InstallError::NotARegularFile:
                return "not a regular file";
            case InstallError::EmptyFile:
                return "the file is empty";
            case InstallError::AnotherFile:
                return "another file stands where the checked file was";
        }
        return "install error";
    }
};

// Copies `staged` over `installed` whole (see AtomicFile), with exactly
// `mode`. What a copy killed before left beside `installed` goes first: its
// temporary files, and the ".<name>.new" of earlier versions.
std::error_code copyOver(const fs::path& staged, const fs::path& installed,
                         fs::perms mode) noexcept {
    std::error_code ignored;
    fs::remove(folderOf(installed) / ("." + installed.filename().string() + ".new"), ignored);
    AtomicFile::removeLeftovers(installed);
    const UniqueFd source(::open(staged.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) return lastError();
    AtomicFile copy;
    if (const auto error = copy.create(installed, mode)) return error.code;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (const auto error = copy.write(buffer, static_cast<std::size_t>(n))) return error.code;
    }
    return copy.commit().code;
}

}  // namespace

const std::error_category& installCategory() noexcept {
    static const InstallCategory category;
    return category;
}

std::error_code make_error_code(InstallError error) noexcept {
    return {static_cast<int>(error), installCategory()};
}

std::error_code removeStaleJournal(const fs::path& file) noexcept {
    if (::unlink(journalOf(file).c_str()) != 0) {
        return errno == ENOENT ? std::error_code() : lastError();
    }
    return syncFolder(folderOf(file));
}

std::error_code checkStagedFile(const fs::path& staged, const fs::path& installed,
                                std::optional<FileIdentity> expected) noexcept {
    std::error_code ec;
    const auto stagedStatus = fs::symlink_status(staged, ec);
    if (ec) return ec;
    if (!fs::is_regular_file(stagedStatus)) return InstallError::NotARegularFile;
    const auto size = fs::file_size(staged, ec);
    if (ec) return ec;
    if (size == 0) return InstallError::EmptyFile;
    if (expected && identityOf(staged) != expected) return InstallError::AnotherFile;
    const auto installedStatus = fs::symlink_status(installed, ec);
    if (fs::exists(installedStatus) && !fs::is_regular_file(installedStatus)) {
        // A folder or a link where the client's file belongs: leave it be.
        return fs::is_directory(installedStatus) ? std::make_error_code(std::errc::is_a_directory)
                                                 : make_error_code(InstallError::NotARegularFile);
    }
    // The stale journal is removed before the rename; a folder there could not be.
    if (isRealFolder(journalOf(installed))) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (auto error = writableFolder(folderOf(staged))) return error;
    return writableFolder(folderOf(installed));
}

std::error_code installStagedFile(const fs::path& staged, const fs::path& installed,
                                  fs::perms newFileMode,
                                  std::optional<FileIdentity> expected) noexcept {
    if (auto error = checkStagedFile(staged, installed, expected)) return error;
    std::error_code ec;
    const auto oldStatus = fs::symlink_status(installed, ec);
    const fs::perms mode =
        fs::is_regular_file(oldStatus) ? oldStatus.permissions() & fs::perms::mask : newFileMode;

    fs::permissions(staged, mode, fs::perm_options::replace, ec);
    if (ec) return ec;
    // The mode belongs to the file, not to its folder's entry: it is on the
    // disk only once the file itself is flushed (a database that holds
    // passwords must not come back readable by all after a crash).
    if (auto error = syncFile(staged)) return error;
    if (auto error = removeStaleJournal(installed)) return error;

    fs::rename(staged, installed, ec);
    // The file is in place once the entries of both folders are on the
    // disk: until the staging folder is flushed too, a power cut may take
    // the rename back, after the run reported success. A folder that cannot
    // be flushed may lose the rename, so the install failed.
    if (!ec) {
        if (auto error = syncFolder(folderOf(installed))) return error;
        if (folderOf(staged) == folderOf(installed)) return {};
        return syncFolder(folderOf(staged));
    }
    if (ec != std::errc::cross_device_link) return ec;

    // The staging folder is on another file system: copy next to the
    // installed file first, so that the final step is still one rename.
    if (auto error = copyOver(staged, installed, mode)) return error;
    std::error_code ignored;
    fs::remove(staged, ignored);
    return {};
}

std::error_code checkWholeFile(const fs::path& target) noexcept {
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        return fs::is_directory(status) ? std::make_error_code(std::errc::is_a_directory)
                                        : make_error_code(InstallError::NotARegularFile);
    }
    return writableFolder(folderOf(target));
}

std::error_code writeWholeFile(const fs::path& target, std::string_view content,
                               fs::perms mode) noexcept {
    if (auto error = checkWholeFile(target)) return error;
    std::error_code ec;
    const auto oldStatus = fs::symlink_status(target, ec);
    if (fs::is_regular_file(oldStatus)) mode = oldStatus.permissions() & fs::perms::mask;
    // What a write killed before left beside it goes first.
    AtomicFile::removeLeftovers(target);
    AtomicFile file;
    if (const auto error = file.create(target, mode)) return error.code;
    if (const auto error = file.write(content.data(), content.size())) return error.code;
    return file.commit().code;
}

}  // namespace kelvo
