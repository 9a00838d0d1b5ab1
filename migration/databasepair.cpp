#include "migration/databasepair.h"

#include <system_error>
#include <utility>

#include "migration/dbengine.h"
#include "migration/errorrule.h"
#include "migration/schemafile.h"
#include "migration/tablecopy.h"

namespace kelvo {
namespace {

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
    if (m_newOpened) m_newIdentity = identityOf(newPath());
}

bool DatabasePair::checkNewTable(const std::string& table,
                                 const std::function<void(TableCopy&)>& assignments) {
    std::optional<dao::Recordset> newTable;
    bool complete = openNewTable(newTable, table) == 0;
    if (complete) {
        std::optional<dao::Recordset> noOldTable;
        TableCopy copy(noOldTable, newTable);
        complete = copy.missingFields([&] { assignments(copy); }).empty();
    }
    closeTable(newTable);
    if (!complete) m_newComplete = false;
    return complete;
}

void DatabasePair::noteOldTable(long openError, bool readToEnd, bool mainTable) noexcept {
    if (readToEnd || m_oldMissing) return;  // without an old file there is nothing to lose
    if (openError == dao::errObjectNotFound && !mainTable) return;
    m_oldReadable = false;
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

void DatabasePair::copyTable(const std::string& table,
                             const std::function<void(TableCopy&)>& assignments, bool mainTable) {
    const long openError = openOldTable(m_oldTable, table);
    openNewTable(m_newTable, table);
    TableCopy copy(m_oldTable, m_newTable);
    noteOldTable(openError, copy.run([&] { assignments(copy); }), mainTable);
    closeTable(m_oldTable);
    closeTable(m_newTable);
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

MigrationResult DatabasePair::result() const {
    MigrationResult result;
    result.oldFile = oldPath();
    result.newFile = newPath();
    result.newIdentity = m_newIdentity;
    const bool stillOpen = m_old || m_new;
    const bool newSound = m_newOpened && m_newComplete && m_newCommitted && m_newIdentity &&
                          identityOf(newPath()) == m_newIdentity;
    const bool oldCarried = m_oldMissing || (m_oldOpened && m_oldReadable);
    result.ready = !stillOpen && newSound && oldCarried;
    return result;
}

}  // namespace kelvo
