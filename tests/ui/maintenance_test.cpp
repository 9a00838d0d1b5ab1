/*
 * Tests the maintenance helpers. registerFileRequest builds an elevated cmd request, and
 * mapShellExecute turns it into a pkexec command. removeFolderTree is tried on scratch trees
 * holding read-only and unreadable folders, symlinks to outside data, a hard link and, under root,
 * a root-owned folder. The fixture makes a fresh folder under /tmp in SetUp and removes it in
 * TearDown. handOver gives that folder to the unprivileged user. removeAsUser then runs the
 * removal in a child process that drops to that user, so permission bits bind even when the tests
 * run as root.
 */
#include "update/maintenance.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child.h"
#include "tests/support/tempdir.h"
#include "update/launcher.h"

namespace fs = std::filesystem;

namespace kelvo {
namespace {

TEST(RegisterFileRequest, QuotesTheNameAfterTwoBlanks) {
    const auto request = registerFileRequest("C:\\Program Files\\Orvanta\\my codec.dll");
    EXPECT_EQ(request.verb, "runas");
    EXPECT_EQ(request.file, "cmd");
    // Two blanks sit between /s and the quoted name; the mapped command below shows they produce
    // no empty argument.
    EXPECT_EQ(request.parameters, "/c regsvr32 /s  \"C:\\Program Files\\Orvanta\\my codec.dll\"");
    EXPECT_EQ(request.directory, "C:\\");
    EXPECT_EQ(request.showCommand, 0);

    // What the launcher makes of it here: the name stays one argument.
    const ProcessCommand command = mapShellExecute(request);
    EXPECT_EQ(command,
              (ProcessCommand{
                  "pkexec", {"regsvr32", "/s", "C:\\Program Files\\Orvanta\\my codec.dll"}, "/"}));
}

// User and group id that the removal runs under when the tests run as root.
constexpr uid_t kNobody = 65534;

using test::readFile;
using test::writeFile;

// A scratch folder of its own. Under root the removal runs as an unprivileged
// user (permission bits do not bind root), so the folder belongs to that user.
class RemoveFolderTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so pattern then holds the created folder's path.
        char pattern[] = "/tmp/kelvo-rmtree-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        // Decides whether handOver changes owners and whether removeAsUser drops privileges.
        asRoot = geteuid() == 0;
    }

    void TearDown() override {
        // Give everything back to us, writable, and clean up.
        std::error_code ec;
        // The error_code forms keep teardown from throwing when a folder cannot be listed. Making
        // every folder 0700 lets remove_all enter and empty folders a test locked, such as one at
        // mode 0000. Symlinks are skipped because chmod follows them and would change their
        // targets, such as the outside folder.
        for (auto it = fs::recursive_directory_iterator(base, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
        }
        fs::remove_all(base, ec);
    }

    // Hands the scratch folder to the user the removal runs as.
    void handOver() {
        if (!asRoot) return;
        // lchown changes each link itself, not the file or folder it points to.
        lchown(base.c_str(), kNobody, kNobody);
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            lchown(entry.path().c_str(), kNobody, kNobody);
        }
    }

    // Runs removeFolderTree in a child process, unprivileged under root.
    void removeAsUser(const fs::path& folder) {
        // Order matters: groups and the group id must drop before setuid, since giving up root
        // first would make the later calls fail. Exit code 3 marks a failed drop, and the "exited
        // 0" check then reports it.
        test::Child child([&] {
            if (asRoot &&
                (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
                return 3;
            }
            removeFolderTree(folder);
            return 0;
        });
        ASSERT_GT(child.pid(), 0);
        // An empty status means the child was still running after 60 seconds.
        const auto status = child.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "the removal did not end";
        ASSERT_EQ(test::describeStatus(*status), "exited 0");
    }

    fs::path base;
    bool asRoot = false;
};

TEST_F(RemoveFolderTreeTest, RemovesEverythingInsideAndNothingOutside) {
    const fs::path outside = base / "outside";
    fs::create_directories(outside / "kept");
    writeFile(outside / "kept" / "data.txt", "outside data");
    writeFile(outside / "shared.txt", "hard linked");
    // The hard link inside the tree shares this inode, so any chmod made on the link during
    // removal would show here as a changed mode.
    chmod((outside / "shared.txt").c_str(), 0444);

    const fs::path tree = base / "tree";
    fs::create_directories(tree / "sub" / "deep");
    fs::create_directories(tree / ".hiddendir");
    fs::create_directories(tree / "locked");
    writeFile(tree / "readonly.txt", "r");
    writeFile(tree / ".hidden", "h");
    writeFile(tree / ".hiddendir" / "inner.txt", "i");
    writeFile(tree / "sub" / "file.txt", "f");
    writeFile(tree / "sub" / "deep" / ".deep-hidden", "d");
    writeFile(tree / "sub" / "deep" / "readonly.txt", "r");
    writeFile(tree / "locked" / "x.txt", "x");
    // A link to a folder outside the tree: the removal must delete the link and leave what it
    // points to.
    fs::create_directory_symlink(outside, tree / "sub" / "link-to-outside");
    fs::create_symlink(outside / "kept" / "data.txt", tree / "file-link");
    fs::create_symlink(base / "missing", tree / "dangling");
    fs::create_hard_link(outside / "shared.txt", tree / "sub" / "shared.txt");
    handOver();
    // Read-only files and folders; one folder not even readable.
    chmod((tree / "readonly.txt").c_str(), 0444);
    chmod((tree / "sub" / "deep" / "readonly.txt").c_str(), 0400);
    chmod((tree / "sub" / "deep").c_str(), 0555);
    chmod((tree / "sub").c_str(), 0555);
    chmod((tree / "locked").c_str(), 0000);
    // Every folder is made non-writable, so the removal has to grant itself write permission
    // before it can delete entries.
    chmod(tree.c_str(), 0555);
    struct stat outsideBefore {};
    ASSERT_EQ(stat(outside.c_str(), &outsideBefore), 0);

    removeAsUser(tree);

    // symlink_status checks the path itself, so a link left behind would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(readFile(outside / "kept" / "data.txt"), "outside data");
    EXPECT_EQ(readFile(outside / "shared.txt"), "hard linked");
    struct stat after {};
    ASSERT_EQ(stat((outside / "shared.txt").c_str(), &after), 0);
    // The mask keeps the permission bits and drops the file-type bits.
    EXPECT_EQ(after.st_mode & 07777, 0444u) << "the mode of a hard-linked file changed";
    ASSERT_EQ(stat(outside.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, outsideBefore.st_mode);
}

TEST_F(RemoveFolderTreeTest, RemovesAnEmptyFolderAndOnlyIt) {
    fs::create_directories(base / "empty");
    writeFile(base / "sibling.txt", "s");
    handOver();
    removeAsUser(base / "empty");
    EXPECT_FALSE(fs::exists(base / "empty"));
    EXPECT_EQ(readFile(base / "sibling.txt"), "s");
}

TEST_F(RemoveFolderTreeTest, APathThatIsALinkLosesOnlyTheLink) {
    fs::create_directories(base / "target");
    writeFile(base / "target" / "keep.txt", "k");
    fs::create_directory_symlink(base / "target", base / "link");
    handOver();
    removeAsUser(base / "link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "link")));
    EXPECT_EQ(readFile(base / "target" / "keep.txt"), "k");
}

TEST_F(RemoveFolderTreeTest, AnEntryThatCannotGoKeepsItsFoldersAndTheRestGoes) {
    if (!asRoot) GTEST_SKIP() << "needs a folder of another owner, which only root can make";
    const fs::path tree = base / "tree";
    fs::create_directories(tree / "a" / "foreign");
    fs::create_directories(tree / "b");
    writeFile(tree / "a" / "foreign" / "stuck.txt", "s");
    writeFile(tree / "a" / "gone.txt", "g");
    writeFile(tree / "b" / "gone.txt", "g");
    writeFile(tree / "z.txt", "z");
    handOver();
    // Owned by root: the unprivileged user can neither empty nor unlock it.
    lchown((tree / "a" / "foreign").c_str(), 0, 0);
    lchown((tree / "a" / "foreign" / "stuck.txt").c_str(), 0, 0);
    chmod((tree / "a" / "foreign").c_str(), 0755);

    removeAsUser(tree);

    EXPECT_TRUE(fs::exists(tree / "a" / "foreign" / "stuck.txt"));
    EXPECT_FALSE(fs::exists(tree / "a" / "gone.txt"));
    EXPECT_FALSE(fs::exists(tree / "b"));
    EXPECT_FALSE(fs::exists(tree / "z.txt"));
}

TEST_F(RemoveFolderTreeTest, AMissingPathIsNoError) {
    handOver();
    // The removal must still exit 0, and removeAsUser checks that.
    removeAsUser(base / "not-there");
    EXPECT_TRUE(fs::exists(base));
}

}  // namespace
}  // namespace kelvo
