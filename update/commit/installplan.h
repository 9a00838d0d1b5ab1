#pragma once
// The commit phase of the update run: once every file is fetched, checked
// and migrated, it puts everything in place at once. Steps are carried out
// in the order they were added; each is one rename (or the removal of a
// folder that the moves left empty, the flush of the folders that the moves
// changed, or a small file written whole). A step is done only once it is on the disk: a flush that
// fails is that step's failure.
//
// check() finds, before anything changes, whatever can be known to stand in
// the way, so that apply() practically cannot fail; when it fails all the
// same, it stops at that step. Nothing here throws except on memory
// exhaustion.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/fileidentity.h"

namespace kelvo {

class InstallPlan {
  public:
    struct Step {
        enum class Kind { MoveFolder, RemoveEmptyFolder, SyncFolders, InstallFile, WriteFile };
        Kind kind;
        std::filesystem::path source;  // the folder to move, the staged file
        std::filesystem::path target;  // the destination, the installed file; or the folder
        std::filesystem::perms newFileMode = std::filesystem::perms::none;
        std::optional<FileIdentity> expected;
        // What the step moves, in words for the log (no value from a database).
        std::string label;
        std::string content;  // WriteFile: the file's bytes
    };
    // What became of a step: done, left (a folder move whose source is gone
    // or whose destination is taken, a folder not empty), or failed.
    enum class Outcome { Done, Left, Failed };
    using Observer = std::function<void(const Step&, Outcome, std::error_code)>;

    // Moves a folder with its whole content to a destination that does not
    // exist yet. A symbolic link is not taken for a folder.
    void moveFolder(std::filesystem::path source, std::filesystem::path destination,
                    std::string label);
    // Removes `folder` when it is a folder and empty. One that still holds
    // entries, or is not there, is left; any other refusal fails the step.
    void removeEmptyFolder(std::filesystem::path folder, std::string label);
    // Flushes to the disk the folders whose entries the folder moves and
    // removals since the last such step changed. One flush per folder for
    // all the moves: a flush per move would cost more than the moves.
    void syncFolders(std::string label);
    // Puts `staged` in place of `installed` (see installStagedFile).
    void installFile(std::filesystem::path staged, std::filesystem::path installed,
                     std::filesystem::perms newFileMode,
                     std::optional<FileIdentity> expected = std::nullopt);
    // Writes `content` as the whole of `target` (see writeWholeFile), with
    // exactly `mode` when it is new.
    void writeFile(std::filesystem::path target, std::string content, std::filesystem::perms mode,
                   std::string label);

    // Told of every step that apply() carries out, and of a step that
    // check() finds failing.
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    // Whether every step can be carried out. Changes nothing.
    bool check() const;
    // Carries out the steps in order; stops at the first that fails.
    // Returns whether all of them were done or left.
    bool apply();

    const std::vector<Step>& steps() const noexcept { return m_steps; }

  private:
    std::vector<Step> m_steps;
    Observer m_observer;
};

}  // namespace kelvo
