#pragma once
// The Contacts database migration: carries the user's contacts, chats, chat
// groups, contact categories and presences from Contacts.MDB into the freshly
// downloaded ContactsNew.MDB, ready to take Contacts.MDB's place. It replaces
// nothing itself: the update run's commit phase does, once everything is
// ready.
//
// Every statement follows the error rule (it fails on its own and the
// migration goes on); nothing is shown and nothing throws. The new file's
// writes become durable once, when it is closed, so a process killed during
// the migration leaves both files as they were.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "migration/databasepair.h"
#include "migration/migrationresult.h"

namespace kelvo {

class TableCopy;

class ContactsMigration {
  public:
    // `userFile`, when given, is Contacts.MDB already opened by the caller (shared,
    // read-write, with the client's connect string), so that its key is not
    // derived twice; otherwise the migration opens it.
    // `addBatch`: the records a table copy stores in one go (1: one at a
    // time); the copies that need each record's outcome take theirs one at
    // a time regardless.
    explicit ContactsMigration(std::filesystem::path appFolder,
                               std::optional<dao::Database> userFile = std::nullopt,
                               std::size_t addBatch = kAddBatch);
    ContactsMigration(const ContactsMigration&) = delete;
    ContactsMigration& operator=(const ContactsMigration&) = delete;

    // Runs the migration once. The result is ready when ContactsNew.MDB
    // holds everything and may replace Contacts.MDB (also when there is no
    // Contacts.MDB at all); it is not when ContactsNew.MDB lacks a table or
    // field that is written (nothing is then copied into it) or could not be
    // opened or committed, or when Contacts.MDB exists but could not be
    // opened or one of its tables read to its end.
    MigrationResult run() noexcept;

  private:
    // The tables in the order they are carried, each with its field list.
    std::vector<DatabasePair::TableStep> tables();

    void copyContactsFields(TableCopy& copy);
    void copyChatsFields(TableCopy& copy);
    void copyChatsGroupFields(TableCopy& copy);
    void copyContactsCategoryFields(TableCopy& copy);
    void copyPresencesFields(TableCopy& copy);

    DatabasePair m_files;
};

// Carries the user's data from appFolder/Contacts.MDB into appFolder/ContactsNew.MDB (see
// ContactsMigration::run). Never throws.
MigrationResult migrateContactsDatabase(const std::filesystem::path& appFolder) noexcept;
// The same with Contacts.MDB already opened by the caller (see ContactsMigration).
MigrationResult migrateContactsDatabase(const std::filesystem::path& appFolder,
                                        std::optional<dao::Database> userFile) noexcept;

}  // namespace kelvo
