/*
 * Turns migration results and commit steps into log lines of plain words. describeMigration writes
 * one line per part of a MigrationResult, using describeTable for each table. describeStep words
 * one InstallPlan step and its outcome. Both format only names, counts and error numbers already
 * held in their arguments.
 */
#include "update/runreport.h"

namespace kelvo {
namespace {

std::string errorNumber(long number) { return "error " + std::to_string(number); }

}  // namespace

std::string describeTable(const TableReport& table) {
    const CopyStats& copy = table.copy;
    std::string text = table.table + ": ";
    // The read count appears only when the old table was read at all.
    if (table.old != TableReport::Old::NotRead) text += std::to_string(copy.read) + " read, ";
    text += std::to_string(copy.added) + " added";
    if (copy.edited > 0) text += ", " + std::to_string(copy.edited) + " edited";
    long refused = 0;
    std::string numbers;
    // Refusal counts are summed and each number is listed with its count: 3022 once and 3033 twice
    // give "3 refused (3022 x1, 3033 x2)".
    for (const auto& [number, count] : copy.refused) {
        refused += count;
        numbers +=
            (numbers.empty() ? "" : ", ") + std::to_string(number) + " x" + std::to_string(count);
    }
    if (refused > 0) text += ", " + std::to_string(refused) + " refused (" + numbers + ")";
    // Each key pairs a field name with an error number: ("DisplayName", 3163) counted once gives
    // "; DisplayName not carried x1 (3163)".
    for (const auto& [key, count] : copy.notCarried) {
        text += "; " + key.first + " not carried x" + std::to_string(count) + " (" +
                std::to_string(key.second) + ")";
    }
    switch (table.old) {
        case TableReport::Old::ReadToEnd:
            text += "; read to its end";
            break;
        case TableReport::Old::Missing:
            text += "; not in the old file, skipped";
            break;
        case TableReport::Old::Unreadable:
            text += "; the old table could not be read to its end (" + errorNumber(table.oldError) +
                    ")";
            break;
        case TableReport::Old::Stopped:
            text += "; stopped at the failure";
            break;
        case TableReport::Old::NotRead:
            break;
    }
    return text;
}

std::vector<std::string> describeMigration(const std::string& file, const MigrationResult& result) {
    std::vector<std::string> lines;
    const std::string prefix = "migration of " + file + ": ";
    if (!result.missingInNew.empty()) {
        std::string missing;
        for (const auto& name : result.missingInNew) missing += " " + name;
        lines.push_back(prefix + "the new file lacks" + missing + "; nothing was copied");
    }
    // An empty seeding means no decision was made and writes no line; a held value picks which of
    // the two lines is written.
    if (result.seeding) {
        lines.push_back(prefix +
                        (*result.seeding
                             ? "FinalProfileCause was empty: three causes seeded per account"
                             : "FinalProfileCause already held rows: nothing seeded"));
    }
    for (const auto& table : result.tables) lines.push_back(prefix + describeTable(table));
    for (const auto& [account, why] : result.foldersLeft) {
        lines.push_back(prefix + "the chat log folder of account " + std::to_string(account) +
                        " stays in chat/logs: " + why);
    }
    // The swap decision is always the last line, whatever came before.
    lines.push_back(result.ready ? prefix + result.newFile.filename().string() +
                                       " is ready to replace " + result.oldFile.filename().string()
                                 : prefix + "refused, nothing will be replaced: " + result.why);
    return lines;
}

std::string describeStep(const InstallPlan::Step& step, InstallPlan::Outcome outcome,
                         std::error_code error) {
    using Kind = InstallPlan::Step::Kind;
    using Outcome = InstallPlan::Outcome;
    std::string what;
    switch (step.kind) {
        case Kind::MoveFolder:
            what = "moving " + step.label + " to chat";
            if (outcome == Outcome::Left)
                return what +
                       ": left where it is (it is gone, or a folder of its name already stands in "
                       "chat)";
            break;
        case Kind::RemoveEmptyFolder:
            what = "removing " + step.label;
            if (outcome == Outcome::Left) return what + ": kept, it still holds folders";
            break;
        case Kind::SyncFolders:
            what = "flushing " + step.label + " to the disk";
            break;
        case Kind::InstallFile:
            // The source is shown relative to the target's folder, so app/tmp/Kelvo.exe installed
            // as app/Kelvo.exe shows as "tmp/Kelvo.exe".
            what = "installing " + step.label + " from " +
                   step.source.lexically_relative(step.target.parent_path()).string();
            break;
        case Kind::WriteFile:
            what = "writing " + step.label;
            break;
    }
    // Left on a move or removal has already returned above. Here Done reads "done", and every
    // other outcome appends the error's message.
    return outcome == Outcome::Done ? what + ": done" : what + ": failed: " + error.message();
}

}  // namespace kelvo
