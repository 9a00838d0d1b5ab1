#pragma once
// The two database files of one migration: the user's file (Master.MDB,
// Contacts.MDB) and the freshly downloaded file of the new layout beside it
// (MasterNew.MDB, ContactsNew.MDB), both in the application folder.
//
// It opens and closes them, and their tables, under the error rule: each of
// those statements fails on its own and nothing here throws. It remembers
// what went wrong on the way, so that at the end result() says whether the
// new file may take the old one's place without losing any of the user's
// data. It never replaces a file itself: the update run's commit phase does.
//
// A failure of the storage or the engine on either file (failure()) stops
// the migration: no table is opened or copied after it, and closing the new
// file rolls its transaction back.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fileidentity.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/database.h"
#include "migration/dao/recordset.h"
#include "migration/migrationresult.h"

namespace kelvo {

class TableCopy;

// The object that an open put into `slot`. A slot left empty because its open
// failed throws DaoError 3420, as any use of an object that was never set does,
// so that a statement on it fails on its own like every other.
template <class T>
T& opened(std::optional<T>& slot) {
    if (!slot) {
        throw dao::DaoError(dao::errObjectInvalid,
                            "Object invalid or no longer set: it could not be opened.");
    }
    return *slot;
}

// The records a table copy stores in one go (see TableCopy::batchAdds),
// chosen by the migration benchmarks: batches of 16, of 64 and of as many as
// one statement binds took the same time within the machine's noise, about
// three quarters of one record per statement; 64 keeps the records that a
// refusal sends one at a time few.
inline constexpr std::size_t kAddBatch = 64;

class DatabasePair {
  public:
    // The files are `oldName` and `newName` inside `appFolder`; their paths
    // are built anew each time they are used. `oldFile`, when given, is the
    // old file already opened by the caller (shared, read-write, with the
    // client's connect string): openBoth() then opens the new file alone.
    DatabasePair(std::filesystem::path appFolder, std::string oldName, std::string newName,
                 std::optional<dao::Database> oldFile = std::nullopt);
    // A file still open here (an exception cut the migration short) closes
    // without its changes: the new file keeps nothing of the copy.
    ~DatabasePair();
    DatabasePair(const DatabasePair&) = delete;
    DatabasePair& operator=(const DatabasePair&) = delete;

    std::filesystem::path oldPath() const;
    std::filesystem::path newPath() const;

    // Opens both files with the client's connect string, shared, read-write,
    // at the same time: opening a file derives its key from the password
    // (deliberately slow work, the same for a file of any size), and the
    // two derivations need not wait for each other. An old file given to the
    // constructor is not opened again.
    void openBoth() noexcept;

    // One table of a migration, in the order the tables are carried.
    struct TableStep {
        // A new table that the step fills itself beside its copy, from the
        // step's old records (nothing else of the old file is read for it);
        // `assignments` name the fields that the step writes into it.
        struct Filled {
            std::string name;
            std::function<void(TableCopy&)> assignments;
        };

        std::string name;
        std::function<void(TableCopy&)> assignments;
        // The file's main table (Account, Contacts): see noteOldTable().
        bool mainTable = false;
        // Only the old table's first record is carried (TableCopy::copyFirstRecord).
        bool firstRecordOnly = false;
        std::optional<Filled> filled = {};
        // What the step does beside its copy, with the step's copy and the
        // filled table's (null without one): `begin` once the tables are
        // open, before the first record; `afterUpdate` after each record's
        // update, with whether it stored the record.
        std::function<void(TableCopy& copy, TableCopy* filled)> begin = {};
        std::function<void(TableCopy& copy, TableCopy* filled, bool stored)> afterUpdate = {};
    };

    // Checks every step's new tables before the first row is copied, so that
    // a file that is not the new layout receives nothing; then, when the new
    // file is complete, copies the tables in order. Each table is checked,
    // even after one has failed, so that every gap is known (what the new
    // file lacks goes to the report). A new file without them is not the new
    // layout (an empty database, the old layout, another file): result() is
    // then not ready.
    //
    // Each step opens the old table, the new table, then the filled one;
    // runs `begin`, then the copy loop with the step's assignments (and
    // `afterUpdate`); notes how the old table was read (noteOldTable()) and
    // what was filled; and closes the tables in the order it opened them.
    // The tables are opened and closed also when the loop does nothing.
    void migrate(const std::vector<TableStep>& steps);

    // The batch size of the copies that migrate() makes (kAddBatch unless set).
    void batchAdds(std::size_t records) noexcept { m_addBatch = records; }

    // The result being made: the migration adds its own parts of the report
    // (the seeding decision, folders).
    MigrationResult& report() noexcept { return m_report; }

    // Closing commits, unless the migration failed: then the new file is
    // closed without its changes. Close the old file first, so that a
    // failure that shows only when it closes still counts. A new file whose
    // commit failed still holds what it held when it was downloaded.
    void closeOld() noexcept;
    void closeNew() noexcept;

    // What the migration leaves for the commit phase, with the report;
    // call it after closing both files. Ready only when that loses nothing: the new file was
    // opened, had every table and field written, was committed and is still
    // the file that was opened; and the old file either does not exist at
    // all or was opened and every table of it read to its end.
    MigrationResult result() const;

  private:
    void openNew() noexcept;
    // Whether the migration has a failure (shared by its table copies).
    bool failed() const noexcept { return m_failure.has_value(); }

    // Checks that the new file has `table` with every field that
    // `assignments` write; what it lacks goes to the report.
    void checkNewTable(const std::string& table,
                       const std::function<void(TableCopy&)>& assignments);
    // Whether the new file opened and every table checked so far was complete.
    bool newFileComplete() const noexcept {
        return m_newError == 0 && m_report.missingInNew.empty();
    }
    void copyTable(const TableStep& step);

    // A table-type recordset over `table` of the old (new) database into
    // `slot`; the slot is empty when that failed. Returns the error number.
    long openOldTable(std::optional<dao::Recordset>& slot, const std::string& table) noexcept;
    long openNewTable(std::optional<dao::Recordset>& slot, const std::string& table) noexcept;
    static void closeTable(std::optional<dao::Recordset>& slot) noexcept;

    // How one old table was read: `openError` from opening it, whether it
    // was then read to its end, and what its copy did (for the report); a
    // table during which the migration failed is reported as stopped. A
    // table that the old file does not have (an older layout) is skipped,
    // unless it is the file's main table (Account, Contacts), without which
    // the file is no client database; one that it has but that could not be
    // opened or read to its end leaves user data behind that only the old
    // file holds. Either way the new file may then not replace the old one.
    void noteOldTable(const std::string& table, long openError, bool readToEnd,
                      const CopyStats& copy, bool mainTable = false);

    std::filesystem::path m_appFolder;
    std::string m_oldName;
    std::string m_newName;

    std::optional<dao::Database> m_old;
    std::optional<dao::Database> m_new;
    std::optional<dao::Recordset> m_oldTable;
    std::optional<dao::Recordset> m_newTable;
    std::optional<dao::Recordset> m_filledTable;

    MigrationResult m_report;
    std::optional<MigrationFailure> m_failure;
    std::size_t m_addBatch = kAddBatch;
    std::optional<FileIdentity> m_newIdentity;
    bool m_oldMissing = false;
    long m_oldError = 0;       // of opening the old file
    long m_newError = 0;       // of opening the new file
    long m_commitError = -1;   // of closing the new file; -1 until it was closed
    std::string m_unreadable;  // the first old table that could not be read
    long m_unreadableError = 0;
};

}  // namespace kelvo
