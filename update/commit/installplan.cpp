/*
 * Records the commit steps as Step values and carries them out in the order they were added.
 * check() runs the non-changing checks of fileinstall for the file steps and leaves the folder
 * steps to apply(). apply() hands each step to a rename, an rmdir, a folder flush,
 * installStagedFile or writeWholeFile. Between SyncFolders steps it keeps the set of folders whose
 * entries changed. The observer, when set, hears each outcome with its error.
 */
#include "update/commit/installplan.h"

#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "base/foldersync.h"
#include "base/posixerror.h"
#include "update/commit/fileinstall.h"

namespace kelvo {
namespace fs = std::filesystem;

namespace {

// Because symlink_status does not follow links, a dangling symbolic link still counts as taken; a
// status that cannot be read counts as free.
bool taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A move that has nothing to move, or whose destination is taken, is left:
// the folder stays where it is, whole.
bool folderMoveLeft(const InstallPlan::Step& step) {
    return !isRealFolder(step.source) || taken(step.target);
}

}  // namespace

// Fields go in Step's declaration order: kind, source, target, mode, expected, label, content; a
// field the kind does not use stays empty.
void InstallPlan::moveFolder(fs::path source, fs::path destination, std::string label) {
    m_steps.push_back({Step::Kind::MoveFolder,
                       std::move(source),
                       std::move(destination),
                       fs::perms::none,
                       std::nullopt,
                       std::move(label),
                       {}});
}

// The folder goes in target, the field that apply() reads for this kind.
void InstallPlan::removeEmptyFolder(fs::path folder, std::string label) {
    m_steps.push_back({Step::Kind::RemoveEmptyFolder,
                       {},
                       std::move(folder),
                       fs::perms::none,
                       std::nullopt,
                       std::move(label),
                       {}});
}

void InstallPlan::syncFolders(std::string label) {
    m_steps.push_back(
        {Step::Kind::SyncFolders, {}, {}, fs::perms::none, std::nullopt, std::move(label), {}});
}

void InstallPlan::installFile(fs::path staged, fs::path installed, fs::perms newFileMode,
                              std::optional<FileIdentity> expected) {
    // Taken before the move below leaves `installed` in an unspecified state.
    std::string label = installed.filename().string();
    m_steps.push_back({Step::Kind::InstallFile,
                       std::move(staged),
                       std::move(installed),
                       newFileMode,
                       expected,
                       std::move(label),
                       {}});
}

void InstallPlan::writeFile(fs::path target, std::string content, fs::perms mode,
                            std::string label) {
    m_steps.push_back({Step::Kind::WriteFile,
                       {},
                       std::move(target),
                       mode,
                       std::nullopt,
                       std::move(label),
                       std::move(content)});
}

// Stops at the first step whose check fails, tells the observer it Failed, and returns false
// without checking the rest. A plan with no steps passes.
bool InstallPlan::check() const {
    for (const Step& step : m_steps) {
        std::error_code error;
        switch (step.kind) {
            case Step::Kind::InstallFile:
                error = checkStagedFile(step.source, step.target, step.expected);
                break;
            case Step::Kind::WriteFile:
                error = checkWholeFile(step.target);
                break;
            case Step::Kind::MoveFolder:
            case Step::Kind::RemoveEmptyFolder:
            case Step::Kind::SyncFolders:
                // Decided when the step comes: an earlier move may change it.
                break;
        }
        if (error) {
            if (m_observer) m_observer(step, Outcome::Failed, error);
            return false;
        }
    }
    return true;
}

// A step with an error becomes Failed. The observer hears every step carried out, whether Done,
// Left or Failed. A Failed step ends the run, and the steps after it are not touched.
bool InstallPlan::apply() {
    // The folders whose entries the moves and removals changed, for the
    // next SyncFolders step.
    std::set<fs::path> changed;
    for (const Step& step : m_steps) {
        std::error_code error;
        Outcome outcome = Outcome::Done;
        switch (step.kind) {
            case Step::Kind::MoveFolder:
                if (folderMoveLeft(step)) {
                    outcome = Outcome::Left;
                } else {
                    fs::rename(step.source, step.target, error);
                    // Both parents are noted: the source's folder loses an entry and the
                    // destination's gains one, and each needs its own flush.
                    changed.insert(step.source.parent_path());
                    changed.insert(step.target.parent_path());
                }
                break;
            case Step::Kind::RemoveEmptyFolder:
                // rmdir takes an empty folder and refuses any other: what was
                // not moved stays with its folder. Any other refusal is a
                // failure, so that the next run, which migrates again, gets
                // to remove it.
                if (!isRealFolder(step.target)) {
                    outcome = Outcome::Left;
                } else if (::rmdir(step.target.c_str()) == 0) {
                    // Gone with its entries: only its parent's entry changed.
                    changed.erase(step.target);
                    changed.insert(step.target.parent_path());
                } else if (errno == ENOTEMPTY || errno == EEXIST) {
                    outcome = Outcome::Left;
                } else {
                    error = lastError();
                }
                break;
            case Step::Kind::SyncFolders:
                // Stops at the first folder that cannot be flushed. The set is cleared either way,
                // and that error then ends the run below.
                for (const auto& folder : changed) {
                    if ((error = syncFolder(folder))) break;
                }
                changed.clear();
                break;
            case Step::Kind::InstallFile:
                // No folder is added to the set here: installStagedFile flushes the folders its
                // rename touched before it returns.
                error =
                    installStagedFile(step.source, step.target, step.newFileMode, step.expected);
                break;
            case Step::Kind::WriteFile:
                error = writeWholeFile(step.target, step.content, step.newFileMode);
                break;
        }
        if (error) outcome = Outcome::Failed;
        if (m_observer) m_observer(step, outcome, error);
        if (outcome == Outcome::Failed) return false;
    }
    return true;
}

}  // namespace kelvo
