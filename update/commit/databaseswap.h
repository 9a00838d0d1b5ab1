#pragma once
// What the commit phase does to put one migrated database in place: the
// plain steps that a migration's result stands for.
#include "migration/migrationresult.h"
#include "update/commit/installplan.h"

namespace kelvo {

// Adds to `plan` the chat log folder moves of `migration` (labelled by the
// account's place, never its name), the removal of the folder they emptied,
// their flush, then the new file in the old one's place. A database that
// had no old file gets mode 0600: these files hold passwords. Throws only
// std::bad_alloc.
void planDatabaseSwap(InstallPlan& plan, const MigrationResult& migration);

}  // namespace kelvo
