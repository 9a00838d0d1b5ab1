#include "update/commit/databaseswap.h"

#include <string>

namespace kelvo {
namespace fs = std::filesystem;

namespace {

constexpr fs::perms kPrivateFileMode = fs::perms::owner_read | fs::perms::owner_write;

}  // namespace

void planDatabaseSwap(InstallPlan& plan, const MigrationResult& migration) {
    for (const auto& move : migration.folderMoves) {
        plan.moveFolder(move.source, move.destination,
                        "the chat log folder of account " + std::to_string(move.account));
    }
    if (!migration.emptiedFolder.empty()) {
        plan.removeEmptyFolder(
            migration.emptiedFolder,
            migration.emptiedFolder.lexically_relative(migration.oldFile.parent_path()).string());
    }
    // The folders are where the new file expects them before it stands in
    // place: a new file without them would never move them again.
    if (!migration.folderMoves.empty() || !migration.emptiedFolder.empty()) {
        plan.syncFolders("the chat log folders");
    }
    plan.installFile(migration.newFile, migration.oldFile, kPrivateFileMode, migration.newIdentity);
}

}  // namespace kelvo
