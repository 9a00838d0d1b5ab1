#pragma once
// The two database files of one migration: the user's file (Master.MDB,
// Contacts.MDB) and the freshly downloaded file of the new layout beside it
// (MasterNew.MDB, ContactsNew.MDB), both in the application folder.
//
// It opens and closes them, and their tables, under the error rule: each of
// those statements fails on its own and nothing here throws. It remembers
// what went wrong on the way, so that at the end swap() puts the new file in
// the old one's place only when that loses none of the user's data.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "migration/daoerror.h"
#include "migration/database.h"
#include "migration/recordset.h"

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

class DatabasePair {
  public:
    // The files are `oldName` and `newName` inside `appFolder`; their paths
    // are built anew each time they are used.
    DatabasePair(std::filesystem::path appFolder, std::string oldName, std::string newName);
    ~DatabasePair();
    DatabasePair(const DatabasePair&) = delete;
    DatabasePair& operator=(const DatabasePair&) = delete;

    std::filesystem::path oldPath() const;
    std::filesystem::path newPath() const;

    // Opening each file with the client's connect string, shared, read-write.
    void openOld() noexcept;
    void openNew() noexcept;

    // A table-type recordset over `table` of the old (new) database into
    // `slot`; the slot is empty when that failed. Returns the error number.
    long openOldTable(std::optional<dao::Recordset>& slot, const std::string& table) noexcept;
    long openNewTable(std::optional<dao::Recordset>& slot, const std::string& table) noexcept;
    static void closeTable(std::optional<dao::Recordset>& slot) noexcept;

    // The table step that the row-by-row tables share: open the old table,
    // open the new table, run the table copy loop with the table's
    // assignments, close the old table, close the new table. Both are opened
    // and closed also when the loop does nothing. Returns whether the old
    // table was read to its end (see TableCopy::run).
    bool copyTable(const std::string& table, const std::function<void(TableCopy&)>& assignments);

    // The old and the new table of the table step under way.
    std::optional<dao::Recordset>& oldTable() noexcept { return m_oldTable; }
    std::optional<dao::Recordset>& newTable() noexcept { return m_newTable; }

    // The old file's main table (Account, Contacts) could not be read to its
    // end: the new file then lacks user data that only the old one holds.
    void markOldUnreadable() noexcept { m_oldReadable = false; }

    // Closing commits; a new file whose commit failed still holds what it
    // held when it was downloaded.
    void closeOld() noexcept;
    void closeNew() noexcept;

    // Puts the new file in the old one's place, by one rename over the old
    // file, so that at every instant the old name holds either the whole old
    // file or the whole new one. Only when that loses nothing: the new file
    // was opened and its commit happened, and the old file either does not
    // exist at all or was opened and its main table read to its end.
    // Otherwise both files stay as they are. Returns whether the new file
    // now stands under the old name. Call it after closing both files.
    bool swap() noexcept;

  private:
    std::filesystem::path m_appFolder;
    std::string m_oldName;
    std::string m_newName;

    std::optional<dao::Database> m_old;
    std::optional<dao::Database> m_new;
    std::optional<dao::Recordset> m_oldTable;
    std::optional<dao::Recordset> m_newTable;

    bool m_oldMissing = false;
    bool m_oldOpened = false;
    bool m_oldReadable = true;
    bool m_newOpened = false;
    bool m_newCommitted = false;
};

}  // namespace kelvo
