#pragma once
// The Master database migration: carries the user's accounts, console
// entries, server profiles, soft keys and settings from Master.MDB into the
// freshly downloaded MasterNew.MDB, seeds each account's final profile
// causes, moves each account's chat log folder from chat/logs up into chat,
// and then puts MasterNew.MDB in Master.MDB's place.
//
// Every statement follows the error rule (it fails on its own and the
// migration goes on); nothing is shown and nothing throws. The new file's
// writes become durable once, when it is closed, so a process killed during
// the migration leaves both files as they were.
#include <filesystem>
#include <optional>
#include <string>

#include "migration/databasepair.h"
#include "migration/recordset.h"
#include "migration/tablecopy.h"

namespace kelvo {

class MasterMigration {
  public:
    explicit MasterMigration(std::filesystem::path appFolder);
    MasterMigration(const MasterMigration&) = delete;
    MasterMigration& operator=(const MasterMigration&) = delete;

    // Runs the migration once. Returns true when MasterNew.MDB now stands as
    // Master.MDB (also when there was no Master.MDB at all); false when
    // nothing was swapped: Master.MDB exists but could not be opened or its
    // Account table read, MasterNew.MDB could not be opened, or its changes
    // could not be committed.
    bool run() noexcept;

  private:
    void copyAccountFields(TableCopy& copy);
    void runAccountSteps(TableCopy& copy);
    void addFinalProfileCause(const char* isDefault, const char* description,
                              const char* finalType);
    void moveChatLogFolder(TableCopy& copy);
    void cleanUpChatLogFolder();

    void copyConsoleFields(TableCopy& copy);
    void copyProfileFields(TableCopy& copy);
    void copySoftKeyFields(TableCopy& copy);
    void copySettings();

    std::filesystem::path chatFolder() const;
    std::filesystem::path chatLogFolder() const;

    std::filesystem::path m_appFolder;
    DatabasePair m_files;
    std::optional<dao::Recordset> m_causes;  // the new FinalProfileCause table
    std::optional<TableCopy> m_causeCopy;    // from the old Account table into m_causes
    bool m_seeding = false;
    std::string m_phonebookSource;
};

// Carries the user's data from appFolder/Master.MDB into appFolder/MasterNew.MDB and puts the
// new file in Master.MDB's place. Returns true when MasterNew.MDB now stands as Master.MDB
// (also when there was no Master.MDB at all); false when nothing was swapped. Never throws.
bool migrateMasterDatabase(const std::filesystem::path& appFolder) noexcept;

}  // namespace kelvo
