#include "migration/databasepair.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "migration/dbengine.h"
#include "migration/errorrule.h"
#include "migration/schemafile.h"
#include "migration/tablecopy.h"

namespace kelvo {
namespace {

// An open file descriptor, closed when it goes.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return m_fd; }

  private:
    int m_fd;
};

dao::Database openClientFile(const std::filesystem::path& path) {
    return dao::DBEngine::instance().Workspaces(0).OpenDatabase(path.string(), false, false,
                                                                dao::kClientConnect);
}

}  // namespace

DatabasePair::DatabasePair(std::filesystem::path appFolder, std::string oldName,
                           std::string newName)
    : m_appFolder(std::move(appFolder)),
      m_oldName(std::move(oldName)),
      m_newName(std::move(newName)) {}

// Whatever is still open goes in the order the migrations close things:
// tables before their databases.
DatabasePair::~DatabasePair() {
    closeTable(m_oldTable);
    closeTable(m_newTable);
    closeOld();
    closeNew();
}

std::filesystem::path DatabasePair::oldPath() const { return m_appFolder / m_oldName; }
std::filesystem::path DatabasePair::newPath() const { return m_appFolder / m_newName; }

void DatabasePair::openOld() noexcept {
    std::error_code ec;
    // A file that is there but cannot be opened (damaged, another password)
    // is the user's data all the same; only a file that is not there at all
    // has nothing to lose.
    m_oldMissing = !std::filesystem::exists(std::filesystem::symlink_status(oldPath(), ec));
    m_oldOpened = dao::resumeNext([&] { m_old.emplace(openClientFile(oldPath())); }) == 0;
}

void DatabasePair::openNew() noexcept {
    m_newOpened = dao::resumeNext([&] { m_new.emplace(openClientFile(newPath())); }) == 0;
}

long DatabasePair::openOldTable(std::optional<dao::Recordset>& slot,
                                const std::string& table) noexcept {
    slot.reset();
    return dao::resumeNext([&] { slot.emplace(opened(m_old).OpenRecordset(table, 1)); });
}

long DatabasePair::openNewTable(std::optional<dao::Recordset>& slot,
                                const std::string& table) noexcept {
    slot.reset();
    return dao::resumeNext([&] { slot.emplace(opened(m_new).OpenRecordset(table, 1)); });
}

void DatabasePair::closeTable(std::optional<dao::Recordset>& slot) noexcept {
    dao::resumeNext([&] { opened(slot).Close(); });
    slot.reset();
}

bool DatabasePair::copyTable(const std::string& table,
                             const std::function<void(TableCopy&)>& assignments) {
    openOldTable(m_oldTable, table);
    openNewTable(m_newTable, table);
    TableCopy copy(m_oldTable, m_newTable);
    const bool readToEnd = copy.run([&] { assignments(copy); });
    closeTable(m_oldTable);
    closeTable(m_newTable);
    return readToEnd;
}

void DatabasePair::closeOld() noexcept {
    dao::resumeNext([&] { opened(m_old).Close(); });
    m_old.reset();
}

void DatabasePair::closeNew() noexcept {
    if (!m_new) return;
    m_newCommitted = dao::resumeNext([&] { opened(m_new).Close(); }) == 0;
    m_new.reset();
}

bool DatabasePair::swap() noexcept {
    if (m_old || m_new) return false;  // still open: nothing may replace a file in use
    if (!m_newOpened || !m_newCommitted) return false;
    if (!m_oldMissing && !(m_oldOpened && m_oldReadable)) return false;

    std::error_code ec;
    // A rollback journal left beside a missing old file belongs to no file;
    // under the old name it would be played back into the new one.
    if (m_oldMissing) {
        std::filesystem::remove(oldPath().string() + "-journal", ec);
        if (ec) return false;
    }
    // rename(2) replaces the old file in one step; there is no moment
    // without a whole file under the old name.
    std::filesystem::rename(newPath(), oldPath(), ec);
    if (ec) return false;
    // Make the new directory entry itself durable, as the commit made the
    // file's content durable.
    const FileDescriptor folder(::open(m_appFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return true;
}

}  // namespace kelvo
