#include "migration/databasepair.h"

#include <system_error>
#include <utility>

#include "migration/dao/errorrule.h"
#include "migration/dao/schemafile.h"
#include "migration/pendingopen.h"
#include "migration/tablecopy.h"

namespace kelvo {

DatabasePair::DatabasePair(std::filesystem::path appFolder, std::string oldName,
                           std::string newName, std::optional<dao::Database> oldFile)
    : m_appFolder(std::move(appFolder)),
      m_oldName(std::move(oldName)),
      m_newName(std::move(newName)),
      m_old(std::move(oldFile)) {}

// Whatever is still open goes in the order the migrations close things:
// tables before their databases. A file still open here belongs to a
// migration that an exception cut short: the new one goes without the rows
// copied into it so far.
DatabasePair::~DatabasePair() {
    closeTable(m_oldTable);
    closeTable(m_newTable);
    closeTable(m_filledTable);
    m_old.reset();
    m_new.reset();
}

std::filesystem::path DatabasePair::oldPath() const { return m_appFolder / m_oldName; }
std::filesystem::path DatabasePair::newPath() const { return m_appFolder / m_newName; }

void DatabasePair::openNew() noexcept {
    m_newError = dao::resumeNext([&] { m_new.emplace(dao::openClientDatabase(newPath())); });
    if (m_newError == 0) m_newIdentity = identityOf(newPath());
}

void DatabasePair::openBoth() noexcept {
    if (m_old) {
        openNew();
        return;
    }
    std::error_code ec;
    // A file that is there but cannot be opened (damaged, another password)
    // is the user's data all the same; only a file that is not there at all
    // has nothing to lose.
    m_oldMissing = !std::filesystem::exists(std::filesystem::symlink_status(oldPath(), ec));
    PendingOpen oldFile(oldPath());
    openNew();
    m_oldError = oldFile.wait();
    m_old = oldFile.take();
}

void DatabasePair::checkNewTable(const std::string& table,
                                 const std::function<void(TableCopy&)>& assignments) {
    if (m_newError != 0 || failed()) return;
    std::optional<dao::Recordset> newTable;
    if (openNewTable(newTable, table) != 0) {
        if (!failed()) m_report.missingInNew.push_back(table);
        return;
    }
    std::optional<dao::Recordset> noOldTable;
    TableCopy copy(noOldTable, newTable, table, m_failure);
    const auto missing = copy.missingFields([&] { assignments(copy); });
    closeTable(newTable);
    for (const auto& field : missing) m_report.missingInNew.push_back(table + "." + field);
}

void DatabasePair::noteOldTable(const std::string& table, long openError, bool readToEnd,
                                const CopyStats& copy, bool mainTable) {
    TableReport report{table, TableReport::Old::ReadToEnd, 0, copy};
    if (failed()) {
        report.old = TableReport::Old::Stopped;
    } else if (!readToEnd && !m_oldMissing) {
        // A table that the old file lacks belongs to an older layout.
        const bool missing = openError == dao::errObjectNotFound;
        report.old = missing ? TableReport::Old::Missing : TableReport::Old::Unreadable;
        // When the old file itself could not be opened, that is the reason.
        report.oldError = m_oldError != 0  ? m_oldError
                          : openError != 0 ? openError
                                           : copy.walkError;
        if ((!missing || mainTable) && m_unreadable.empty()) {
            m_unreadable = table;
            m_unreadableError = report.oldError;
        }
    } else if (!readToEnd) {
        report.old = TableReport::Old::Missing;  // there is no old file
    }
    m_report.tables.push_back(std::move(report));
}

long DatabasePair::openOldTable(std::optional<dao::Recordset>& slot,
                                const std::string& table) noexcept {
    slot.reset();
    return attemptStatement(
        m_failure, table, 0, "OpenRecordset",
        [&] { slot.emplace(opened(m_old).OpenRecordset(table, dao::dbOpenTable)); }, m_oldName);
}

long DatabasePair::openNewTable(std::optional<dao::Recordset>& slot,
                                const std::string& table) noexcept {
    slot.reset();
    return attemptStatement(
        m_failure, table, 0, "OpenRecordset",
        [&] { slot.emplace(opened(m_new).OpenRecordset(table, dao::dbOpenTable)); }, m_newName);
}

void DatabasePair::closeTable(std::optional<dao::Recordset>& slot) noexcept {
    dao::resumeNext([&] { opened(slot).Close(); });
    slot.reset();
}

void DatabasePair::migrate(const std::vector<TableStep>& steps) {
    for (const TableStep& step : steps) {
        checkNewTable(step.name, step.assignments);
        if (step.filled) checkNewTable(step.filled->name, step.filled->assignments);
    }
    if (!newFileComplete()) return;
    for (const TableStep& step : steps) copyTable(step);
}

void DatabasePair::copyTable(const TableStep& step) {
    if (failed()) return;
    const long openError = openOldTable(m_oldTable, step.name);
    openNewTable(m_newTable, step.name);
    if (step.filled) openNewTable(m_filledTable, step.filled->name);
    TableCopy copy(m_oldTable, m_newTable, step.name, m_failure);
    copy.batchAdds(m_addBatch);
    std::optional<TableCopy> filled;
    if (step.filled) filled.emplace(m_oldTable, m_filledTable, step.filled->name, m_failure);
    TableCopy* const filledCopy = filled ? &*filled : nullptr;
    if (step.begin) step.begin(copy, filledCopy);
    const auto assignments = [&] { step.assignments(copy); };
    std::function<void(bool)> afterUpdate;
    if (step.afterUpdate) {
        afterUpdate = [&](bool stored) { step.afterUpdate(copy, filledCopy, stored); };
    }
    const bool readToEnd = step.firstRecordOnly ? copy.copyFirstRecord(assignments)
                                                : copy.run(assignments, afterUpdate);
    noteOldTable(step.name, openError, readToEnd, copy.stats(), step.mainTable);
    if (filled) {
        m_report.tables.push_back(
            {step.filled->name, TableReport::Old::NotRead, 0, filled->stats()});
    }
    closeTable(m_oldTable);
    closeTable(m_newTable);
    if (step.filled) closeTable(m_filledTable);
}

// Closing throws the failure of a file that had one (read or written): that
// is where a failure that no copy saw shows.
void DatabasePair::closeOld() noexcept {
    if (!m_old) return;
    attemptStatement(
        m_failure, {}, 0, "Close", [&] { m_old->Close(); }, m_oldName);
    m_old.reset();
}

// After a failure, on either file, the new file keeps nothing of the copy:
// it is not made ready, and what a failing engine wrote is not to be trusted.
void DatabasePair::closeNew() noexcept {
    if (!m_new) return;
    m_commitError = attemptStatement(
        m_failure, {}, 0, "Close", [&] { failed() ? m_new->Discard() : m_new->Close(); },
        m_newName);
    m_new.reset();
}

MigrationResult DatabasePair::result() const {
    MigrationResult result = m_report;
    result.oldFile = oldPath();
    result.newFile = newPath();
    result.newIdentity = m_newIdentity;
    auto error = [](long number) { return " (error " + std::to_string(number) + ")"; };
    if (m_old || m_new) {
        result.why = "the files are still open";
    } else if (m_newError != 0) {
        result.why = m_newName + " could not be opened" + error(m_newError);
    } else if (m_failure) {
        const MigrationFailure& failure = *m_failure;
        result.failure = failure;
        result.why = "the migration stopped at a failure of the disk or the database engine: ";
        if (!failure.table.empty()) {
            result.why += failure.table;
            if (failure.record > 0) result.why += ", record " + std::to_string(failure.record);
            result.why += ", ";
        }
        result.why +=
            failure.operation + ": " + error(failure.number).substr(1) + " " + failure.description;
    } else if (!m_report.missingInNew.empty()) {
        result.why = m_newName + " is not the new layout: it lacks";
        for (const auto& name : m_report.missingInNew) result.why += " " + name;
    } else if (m_commitError != 0) {
        result.why = m_newName + " could not be committed" + error(m_commitError);
    } else if (identityOf(newPath()) != m_newIdentity) {
        result.why = "another file now stands as " + m_newName;
    } else if (!m_oldMissing && m_oldError != 0) {
        result.why = m_oldName + " could not be opened" + error(m_oldError);
    } else if (!m_unreadable.empty()) {
        result.why = m_oldName + ": table " + m_unreadable + " could not be read to its end" +
                     error(m_unreadableError);
    }
    result.ready = result.why.empty();
    return result;
}

}  // namespace kelvo
