// The commit phase: folder moves, the removal of an emptied folder and file
// installs, checked before anything changes and then carried out in order.
#include "update/commit/installplan.h"
#include "update/commit/databaseswap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/fileidentity.h"
#include "migration/migrationresult.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"
#include "update/commit/fileinstall.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Outcome = InstallPlan::Outcome;
using Kind = InstallPlan::Step::Kind;

void makeFiles(const TempDir& app, const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) {
        fs::create_directories(fs::path(app.file(name)).parent_path());
        writeFile(app.file(name), content);
    }
}

// What the plan's observer was told: one line per step, "<target> <outcome>"
// with the target relative to the application folder, and the errors.
class StepLog {
  public:
    StepLog(InstallPlan& plan, const TempDir& app) : m_root(app.path()) {
        plan.setObserver(
            [this](const InstallPlan::Step& step, Outcome outcome, std::error_code error) {
                static const char* const kNames[] = {"done", "left", "failed"};
                lines.push_back(step.target.lexically_relative(m_root).string() + " " +
                                kNames[static_cast<int>(outcome)]);
                errors.push_back(error);
            });
    }

    std::vector<std::string> lines;
    std::vector<std::error_code> errors;

  private:
    std::string m_root;
};

// check() finds the first step that cannot be done, tells only of that one,
// and changes nothing; steps after it are not looked at.
TEST(InstallPlan, TheCheckChangesNothingAndFailsOnTheFirstStepThatCannotBeDone) {
    TempDir app;
    makeFiles(app, {{"chat/logs/A/a.log", "alpha"},
                    {"tmp/Kelvo.exe", "new"},
                    {"Kelvo.exe", "old"},
                    {"ChangeLog.txt", "old log"},
                    {"tmp/DialerBase.mdb", ""}});
    InstallPlan plan;
    StepLog log(plan, app);
    plan.moveFolder(app.file("chat/logs/A"), app.file("chat/A"), "A");
    plan.removeEmptyFolder(app.file("chat/logs"), "chat/logs");
    plan.installFile(app.file("tmp/Kelvo.exe"), app.file("Kelvo.exe"), fs::perms(0755));
    plan.installFile(app.file("tmp/ChangeLog.txt"), app.file("ChangeLog.txt"), fs::perms(0644));
    plan.installFile(app.file("tmp/DialerBase.mdb"), app.file("DialerBase.mdb"), fs::perms(0644));
    const auto before = test::folderTree(app.path());

    EXPECT_FALSE(plan.check());

    EXPECT_EQ(log.lines, std::vector<std::string>{"ChangeLog.txt failed"});
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], std::errc::no_such_file_or_directory) << log.errors[0].message();
    EXPECT_EQ(test::folderTree(app.path()), before);
}

// A file to be written whole is checked too: a folder where it belongs
// fails the check before anything changes.
TEST(InstallPlan, TheCheckRefusesAFileToWriteWhereAFolderStands) {
    TempDir app;
    makeFiles(app, {{"tmp/Kelvo.exe", "new"}, {"Kelvo.exe", "old"}, {"record/inside", "x"}});
    InstallPlan plan;
    StepLog log(plan, app);
    plan.installFile(app.file("tmp/Kelvo.exe"), app.file("Kelvo.exe"), fs::perms(0755));
    plan.writeFile(app.file("record"), "release 1\n", fs::perms(0644), "the record");
    const auto before = test::folderTree(app.path());

    EXPECT_FALSE(plan.check());

    EXPECT_EQ(log.lines, std::vector<std::string>{"record failed"});
    EXPECT_EQ(log.errors[0], std::errc::is_a_directory) << log.errors[0].message();
    EXPECT_EQ(test::folderTree(app.path()), before);
}

// A plan whose every step can be done: check() passes silently and changes
// nothing; apply() then carries the steps out in the order they were added
// (the removal of chat/logs succeeds only because the moves came first).
TEST(InstallPlan, ApplyCarriesTheCheckedStepsOutInOrder) {
    TempDir app;
    makeFiles(app, {{"chat/logs/A/a.log", "alpha"},
                    {"chat/logs/B/b.log", "beta"},
                    {"tmp/Kelvo.exe", "new"},
                    {"Kelvo.exe", "old"}});
    InstallPlan plan;
    StepLog log(plan, app);
    plan.moveFolder(app.file("chat/logs/A"), app.file("chat/A"), "A");
    plan.moveFolder(app.file("chat/logs/B"), app.file("chat/B"), "B");
    plan.removeEmptyFolder(app.file("chat/logs"), "chat/logs");
    plan.installFile(app.file("tmp/Kelvo.exe"), app.file("Kelvo.exe"), fs::perms(0755),
                     identityOf(app.file("tmp/Kelvo.exe")));
    plan.writeFile(app.file("record"), "release 1\n", fs::perms(0644), "the record");
    const auto before = test::folderTree(app.path());

    ASSERT_TRUE(plan.check());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(test::folderTree(app.path()), before);

    ASSERT_TRUE(plan.apply());

    EXPECT_EQ(log.lines, (std::vector<std::string>{"chat/A done", "chat/B done", "chat/logs done",
                                                   "Kelvo.exe done", "record done"}));
    for (const auto& error : log.errors) EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(test::folderTree(app.path()),
              (std::map<std::string, std::string>{{"Kelvo.exe", "new"},
                                                  {"record", "release 1\n"},
                                                  {"chat", "<folder>"},
                                                  {"chat/A", "<folder>"},
                                                  {"chat/A/a.log", "alpha"},
                                                  {"chat/B", "<folder>"},
                                                  {"chat/B/b.log", "beta"},
                                                  {"tmp", "<folder>"}}));
}

// A folder step with nothing to do is left, not failed: the plan goes on and
// every folder stays where it is, whole, links untouched.
TEST(InstallPlan, FolderStepsWithNothingToDoAreLeft) {
    struct Case {
        const char* name;
        const char* source;  // nullptr: the removal of `target`
        const char* target;
    };
    const Case cases[] = {
        {"a move of a missing folder", "chat/logs/Z", "chat/Z"},
        {"a move of a file", "chat/logs/plain", "chat/plain"},
        {"a move of a link to a folder", "chat/logs/linked", "chat/linked"},
        {"a move onto an existing folder", "chat/logs/B", "chat/B"},
        {"a move onto a dangling link", "chat/logs/A", "chat/dangling"},
        {"the removal of a folder that is not empty", nullptr, "chat/logs"},
        {"the removal of a missing folder", nullptr, "chat/none"},
        {"the removal of a link to an empty folder", nullptr, "chat/emptylink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app;
        makeFiles(app, {{"chat/logs/A/a.log", "alpha"},
                        {"chat/logs/B/b.log", "old beta"},
                        {"chat/B/b.log", "new beta"},
                        {"chat/logs/plain", "a file"}});
        fs::create_directory(app.file("empty"));
        fs::create_directory_symlink(app.file("chat/logs/A"), app.file("chat/logs/linked"));
        fs::create_symlink(app.file("nowhere"), app.file("chat/dangling"));
        fs::create_directory_symlink(app.file("empty"), app.file("chat/emptylink"));
        const auto before = test::folderTree(app.path());
        InstallPlan plan;
        StepLog log(plan, app);
        if (c.source) {
            plan.moveFolder(app.file(c.source), app.file(c.target), c.name);
        } else {
            plan.removeEmptyFolder(app.file(c.target), c.target);
        }

        EXPECT_TRUE(plan.check());
        EXPECT_TRUE(plan.apply());

        EXPECT_EQ(log.lines, std::vector<std::string>{std::string(c.target) + " left"});
        EXPECT_EQ(test::folderTree(app.path()), before);
    }
}

// apply() stops at the first step that fails; the steps before it stay done
// and the steps after it are not carried out.
TEST(InstallPlan, ApplyStopsAtTheFirstFailingStep) {
    TempDir app;
    makeFiles(app, {{"chat/logs/A/a.log", "alpha"},
                    {"chat/logs/B/b.log", "beta"},
                    {"Kelvo.exe", "old"},
                    {"tmp/ChangeLog.txt", "new log"}});
    InstallPlan plan;
    StepLog log(plan, app);
    plan.moveFolder(app.file("chat/logs/A"), app.file("chat/A"), "A");
    plan.installFile(app.file("tmp/Kelvo.exe"), app.file("Kelvo.exe"), fs::perms(0755));
    plan.moveFolder(app.file("chat/logs/B"), app.file("chat/B"), "B");
    plan.installFile(app.file("tmp/ChangeLog.txt"), app.file("ChangeLog.txt"), fs::perms(0644));

    EXPECT_FALSE(plan.apply());

    EXPECT_EQ(log.lines, (std::vector<std::string>{"chat/A done", "Kelvo.exe failed"}));
    ASSERT_EQ(log.errors.size(), 2u);
    EXPECT_EQ(log.errors[1], std::errc::no_such_file_or_directory) << log.errors[1].message();
    EXPECT_EQ(test::folderTree(app.path()),
              (std::map<std::string, std::string>{{"Kelvo.exe", "old"},
                                                  {"chat", "<folder>"},
                                                  {"chat/A", "<folder>"},
                                                  {"chat/A/a.log", "alpha"},
                                                  {"chat/logs", "<folder>"},
                                                  {"chat/logs/B", "<folder>"},
                                                  {"chat/logs/B/b.log", "beta"},
                                                  {"tmp", "<folder>"},
                                                  {"tmp/ChangeLog.txt", "new log"}}));
}

// A folder that is empty but cannot be removed (here a mount point: EBUSY)
// fails its step, rather than stay behind with the run called a success.
TEST(InstallPlan, AnEmptyFolderThatCannotBeRemovedFailsItsStep) {
    test::SmallFileSystem mounted(64 * 1024);
    if (!mounted.available()) GTEST_SKIP() << mounted.why();
    TempDir app;
    makeFiles(app, {{"Kelvo.exe", "old"}, {"tmp/Kelvo.exe", "new"}});
    InstallPlan plan;
    std::vector<std::pair<Outcome, std::error_code>> seen;
    plan.setObserver([&](const InstallPlan::Step&, Outcome outcome, std::error_code error) {
        seen.emplace_back(outcome, error);
    });
    plan.removeEmptyFolder(mounted.path(), "chat/logs");
    plan.installFile(app.file("tmp/Kelvo.exe"), app.file("Kelvo.exe"), fs::perms(0755));

    EXPECT_FALSE(plan.apply());

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, Outcome::Failed);
    EXPECT_EQ(seen[0].second, std::errc::device_or_resource_busy) << seen[0].second.message();
    EXPECT_EQ(test::readFile(app.file("Kelvo.exe")), "old");
}

// A migrated database: its folder moves, then the removal of the folder they
// emptied (when there is one), then the very file migrated in the old one's
// place, private when there was no old file.
TEST(InstallPlan, SwapDatabaseAddsTheMovesTheRemovalAndTheInstall) {
    TempDir app;
    makeFiles(app, {{"chat/logs/A/a.log", "alpha"}, {"MasterNew.MDB", "new database"}});
    fs::permissions(app.file("MasterNew.MDB"), fs::perms(0644));
    MigrationResult result;
    result.ready = true;
    result.oldFile = app.file("Master.MDB");
    result.newFile = app.file("MasterNew.MDB");
    result.newIdentity = identityOf(result.newFile);
    result.folderMoves = {{app.file("chat/logs/A"), app.file("chat/A")}};

    for (const bool emptied : {false, true}) {
        SCOPED_TRACE(emptied ? "with an emptied folder" : "without an emptied folder");
        result.emptiedFolder = emptied ? fs::path(app.file("chat/logs")) : fs::path();
        InstallPlan plan;
        planDatabaseSwap(plan, result);

        std::vector<Kind> kinds;
        for (const auto& step : plan.steps()) kinds.push_back(step.kind);
        EXPECT_EQ(kinds, emptied ? (std::vector<Kind>{Kind::MoveFolder, Kind::RemoveEmptyFolder,
                                                      Kind::SyncFolders, Kind::InstallFile})
                                 : (std::vector<Kind>{Kind::MoveFolder, Kind::SyncFolders,
                                                      Kind::InstallFile}));
        const auto& install = plan.steps().back();
        EXPECT_EQ(install.source, result.newFile);
        EXPECT_EQ(install.target, result.oldFile);
        EXPECT_EQ(install.expected, result.newIdentity);
    }

    InstallPlan plan;
    planDatabaseSwap(plan, result);
    ASSERT_TRUE(plan.check());
    ASSERT_TRUE(plan.apply());

    EXPECT_EQ(test::folderTree(app.path()),
              (std::map<std::string, std::string>{{"Master.MDB", "new database"},
                                                  {"chat", "<folder>"},
                                                  {"chat/A", "<folder>"},
                                                  {"chat/A/a.log", "alpha"}}));
    EXPECT_EQ(fs::status(app.file("Master.MDB")).permissions() & fs::perms::mask, fs::perms(0600));
}

}  // namespace
}  // namespace kelvo
