#pragma once
// What a database migration leaves for the commit phase of the update run,
// and what it did, for the update log. A migration only prepares: it fills
// the new file and closes it, durable, and replaces nothing. The run puts
// every prepared file in place at once, after all downloads and migrations
// have succeeded.
//
// The report holds table and field names, counts and error numbers only,
// never a value from the databases: those hold passwords.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fileidentity.h"

namespace kelvo {

// The failure that stopped a migration: an error of the storage or the
// engine (never a record's own refusal), where it happened and in words.
// After it nothing more is copied and the new file is not made ready.
struct MigrationFailure {
    std::string table;      // empty when it was about the file as a whole
    long record = 0;        // the record's place in that table, from 1; 0: none
    std::string operation;  // "Update", "MoveNext", "assignment to Options", "Close", ...
    long number = 0;        // the layer's error number
    std::string description;
};

// What the copy of one table did.
struct CopyStats {
    long read = 0;    // old records the loop stood on
    long added = 0;   // new records stored
    long edited = 0;  // existing new records rewritten (the settings record)
    // Records that the new table refused, by error number.
    std::map<long, long> refused;
    // Assignments that failed, by (new field, error number).
    std::map<std::pair<std::string, long>, long> notCarried;
    // The error that ended the walk of the old table before its end (0: none).
    long walkError = 0;
};

struct TableReport {
    std::string table;
    enum class Old {
        ReadToEnd,   // read to its end (an empty table included)
        Missing,     // the old file has no such table (an older layout)
        Unreadable,  // it could not be opened or read to its end
        NotRead,     // filled by the migration itself, nothing is read
        Stopped,     // the migration stopped at a failure during this table
    };
    Old old = Old::ReadToEnd;
    long oldError = 0;  // why it was missing or unreadable
    CopyStats copy;
};

// A chat log folder that moves when the new file takes the old one's place.
struct FolderMove {
    std::filesystem::path source;
    std::filesystem::path destination;
    long account = 0;  // the account's place in the old Account table, from 1
    friend bool operator==(const FolderMove&, const FolderMove&) = default;
};

struct MigrationResult {
    // The new file holds every row of the user's that the new layout takes,
    // is closed and durable, and may replace the old file: the new file had
    // every table and field that the migration writes, and every table of
    // the old file (where there was one) was read to its end.
    bool ready = false;
    // When not ready: why, in words (file names and error numbers).
    std::string why;
    // The failure that stopped the migration, if one did.
    std::optional<MigrationFailure> failure;

    std::filesystem::path oldFile;  // Master.MDB, Contacts.MDB
    std::filesystem::path newFile;  // MasterNew.MDB, ContactsNew.MDB
    // The very file that was migrated; only it may be put in place.
    std::optional<FileIdentity> newIdentity;

    // Folders that move together with the swap, in order, each only when its
    // source is still a folder and its destination is free; then
    // `emptiedFolder` goes when nothing is left in it.
    std::vector<FolderMove> folderMoves;
    std::filesystem::path emptiedFolder;

    // The report: the tables and fields the new file lacked ("Settings",
    // "Account.PhonebookInternalURL"), each table step in order, the seeding
    // decision of the final profile causes (Master only), and the chat log
    // folders left where they are with the reason (by account place).
    std::vector<std::string> missingInNew;
    std::vector<TableReport> tables;
    std::optional<bool> seeding;
    std::vector<std::pair<long, std::string>> foldersLeft;
};

}  // namespace kelvo
