#pragma once
// What the update run writes to its log about a migration and the commit
// phase, in words. Names, counts and error numbers only: never a value from
// the databases, never an account name (a chat log folder is named by its
// account's place in the Account table). Only std::bad_alloc can come out
// of here.
#include <string>
#include <system_error>
#include <vector>

#include "migration/migrationresult.h"
#include "update/commit/installplan.h"

namespace kelvo {

// "Account: 4 read, 3 added, 1 refused (3022 x1); DisplayName not carried x1
// (3163); read to its end"
std::string describeTable(const TableReport& table);

// The lines of one migration's report, in order: the tables and fields the
// new file lacked, the seeding decision, each table, the chat log folders
// left where they are, and the decision on the swap with its reason.
std::vector<std::string> describeMigration(const std::string& file, const MigrationResult& result);

// One step of the commit phase and what became of it.
std::string describeStep(const InstallPlan::Step& step, InstallPlan::Outcome outcome,
                         std::error_code error);

}  // namespace kelvo
