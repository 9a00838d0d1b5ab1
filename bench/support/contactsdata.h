#pragma once
// The Contacts database of the benchmarks: a user's Contacts.MDB in the old
// layout filled with made-up rows of every carried table, and the columns
// that the migration carries into the new layout, as SQL, for the floors
// that copy the same rows with SQLite itself.
#include <filesystem>
#include <vector>

#include "bench/support/benchsupport.h"

namespace kelvo::bench {

// How many rows each carried table of the old file gets.
struct ContactsSize {
    int contacts = 0;
    int chats = 0;
    int groups = 0;
    int categories = 0;
    int presences = 0;
};

// Makes `file` (which must not exist) from schemaDir/contacts_old.sql and
// fills it with `size` rows. Throws what the database layer throws.
void makeOldContacts(const std::filesystem::path& file, const ContactsSize& size,
                     const std::filesystem::path& schemaDir);

// Prefix & Phone, as the migration joins them into DialNumber: text forms, a
// Null operand as the empty text, Null when both are Null.
extern const char* const kDialNumberSql;

// The carried columns of each table, in the order the migration copies the
// tables: the new table's names and, for each, the SQL expression over the
// old table that gives its value.
const std::vector<CarriedTable>& contactsCarriedTables();

}  // namespace kelvo::bench
