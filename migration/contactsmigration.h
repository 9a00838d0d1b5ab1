#pragma once
// The Contacts database migration: carries the user's contacts, chats, chat
// groups, contact categories and presences from Contacts.MDB into the freshly
// downloaded ContactsNew.MDB, and then puts ContactsNew.MDB in Contacts.MDB's
// place.
//
// Every statement follows the error rule (it fails on its own and the
// migration goes on); nothing is shown and nothing throws. The new file's
// writes become durable once, when it is closed, so a process killed during
// the migration leaves both files as they were.
#include <filesystem>

#include "migration/databasepair.h"

namespace kelvo {

class TableCopy;

class ContactsMigration {
  public:
    explicit ContactsMigration(std::filesystem::path appFolder);
    ContactsMigration(const ContactsMigration&) = delete;
    ContactsMigration& operator=(const ContactsMigration&) = delete;

    // Runs the migration once. Returns true when ContactsNew.MDB now stands
    // as Contacts.MDB (also when there was no Contacts.MDB at all); false
    // when nothing was swapped: Contacts.MDB exists but could not be opened
    // or its Contacts table read, ContactsNew.MDB could not be opened, or its
    // changes could not be committed.
    bool run() noexcept;

  private:
    void copyContactsFields(TableCopy& copy);
    void copyChatsFields(TableCopy& copy);
    void copyChatsGroupFields(TableCopy& copy);
    void copyContactsCategoryFields(TableCopy& copy);
    void copyPresencesFields(TableCopy& copy);

    DatabasePair m_files;
};

// The same for Contacts.MDB / ContactsNew.MDB.
bool migrateContactsDatabase(const std::filesystem::path& appFolder) noexcept;

}  // namespace kelvo
