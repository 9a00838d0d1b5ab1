#pragma once
// The Master database migration: carries the user's accounts, console
// entries, server profiles, soft keys and settings from Master.MDB into the
// freshly downloaded MasterNew.MDB, seeds each account's final profile
// causes, and says which chat log folders move from chat/logs up into chat
// when MasterNew.MDB takes Master.MDB's place. It replaces and moves nothing
// itself: the update run's commit phase does, once everything is ready.
//
// Every statement follows the error rule (it fails on its own and the
// migration goes on); nothing is shown and nothing throws. The new file's
// writes become durable once, when it is closed, so a process killed during
// the migration leaves both files as they were.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "migration/dao/database.h"
#include "migration/databasepair.h"
#include "migration/migrationresult.h"

namespace kelvo {

class TableCopy;

class MasterMigration {
  public:
    // `userFile`, when given, is Master.MDB already opened by the caller (shared,
    // read-write, with the client's connect string), so that its key is not
    // derived twice; otherwise the migration opens it.
    // `addBatch`: the records a table copy stores in one go (1: one at a
    // time); the copies that need each record's outcome take theirs one at
    // a time regardless.
    explicit MasterMigration(std::filesystem::path appFolder,
                             std::optional<dao::Database> userFile = std::nullopt,
                             std::size_t addBatch = kAddBatch);
    MasterMigration(const MasterMigration&) = delete;
    MasterMigration& operator=(const MasterMigration&) = delete;

    // Runs the migration once. The result is ready when MasterNew.MDB holds
    // everything and may replace Master.MDB (also when there is no
    // Master.MDB at all); it is not when MasterNew.MDB lacks a table or field
    // that is written (nothing is then copied into it) or could not be
    // opened or committed, or when Master.MDB exists but could not be opened
    // or one of its tables read to its end.
    MigrationResult run() noexcept;

  private:
    std::vector<DatabasePair::TableStep> tables();

    void copyAccountFields(TableCopy& copy);
    void beginAccounts(TableCopy& accounts, TableCopy& causes);
    void runAccountSteps(TableCopy& accounts, TableCopy& causes, bool stored);
    void noteChatLogFolder(TableCopy& copy, bool stored);

    void copyConsoleFields(TableCopy& copy);
    void copyProfileFields(TableCopy& copy);
    void copySoftKeyFields(TableCopy& copy);
    static void copySettingsFields(TableCopy& copy);

    std::filesystem::path chatFolder() const;
    std::filesystem::path chatLogFolder() const;

    std::filesystem::path m_appFolder;
    DatabasePair m_files;
    bool m_seeding = false;
    std::string m_phonebookSource;
    long m_account = 0;  // the place of the account in the old table, from 1
    // Whether chat/logs was a real folder when the Account copy began: the
    // accounts' log folders are only looked for in it then.
    bool m_hasChatLogs = false;
};

// Carries the user's data from appFolder/Master.MDB into appFolder/MasterNew.MDB (see
// MasterMigration::run). Never throws.
MigrationResult migrateMasterDatabase(const std::filesystem::path& appFolder) noexcept;
// The same with Master.MDB already opened by the caller (see MasterMigration).
MigrationResult migrateMasterDatabase(const std::filesystem::path& appFolder,
                                      std::optional<dao::Database> userFile) noexcept;

}  // namespace kelvo
