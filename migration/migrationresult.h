#pragma once
// What a database migration leaves for the commit phase of the update run.
// A migration only prepares: it fills the new file and closes it, durable,
// and replaces nothing. The run puts every prepared file in place at once,
// after all downloads and migrations have succeeded.
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "migration/fileidentity.h"

namespace kelvo {

struct MigrationResult {
    // The new file holds every row of the user's that the new layout takes,
    // is closed and durable, and may replace the old file: the new file had
    // every table and field that the migration writes, and every table of
    // the old file (where there was one) was read to its end.
    bool ready = false;

    std::filesystem::path oldFile;  // Master.MDB, Contacts.MDB
    std::filesystem::path newFile;  // MasterNew.MDB, ContactsNew.MDB
    // The very file that was migrated; only it may be put in place.
    std::optional<FileIdentity> newIdentity;

    // Folders that move together with the swap (source, destination), in
    // order, each only when its source is still a folder and its
    // destination is free; then `emptiedFolder` goes when nothing is left
    // in it.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> folderMoves;
    std::filesystem::path emptiedFolder;
};

}  // namespace kelvo
