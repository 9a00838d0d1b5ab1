// Replacing a file whole: the new bytes reach the target by one rename, the
// step before the rename runs first and can stop it, any failure on the way
// leaves the target and its folder as they were, and the temporary files of
// a killed writer are cleared.
#include "base/atomicfile.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/readonlyfolder.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ReadOnlyFolder;
using test::TempDir;
using test::writeFile;
using Stage = AtomicFile::Stage;

const std::string kName = "file.bin";
const std::string kOld = "the old file\n";

// Bytes that take a few writes and more than the small file system's room.
std::string newBytes() {
    std::string bytes(256 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// Writes `bytes` in pieces, as a download does.
AtomicFile::Error writeInPieces(AtomicFile& file, const std::string& bytes) {
    constexpr std::size_t kPiece = 100 * 1000;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const auto error = file.write(bytes.data() + at, std::min(kPiece, bytes.size() - at));
        if (error) return error;
    }
    return {};
}

std::vector<std::string> only(const std::string& name) { return {name}; }

bool isPartFileOf(const std::string& entry, const std::string& name) {
    return std::regex_match(entry,
                            std::regex("\\." + std::regex_replace(name, std::regex("\\."), "\\.") +
                                       "\\.part-[0-9a-f]{12}"));
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

unsigned modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// ---------------------------------------------------------------------------
// The way through.

TEST(AtomicFile, ReplacesTheTargetByOneRenameAfterTheStepBeforeIt) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "without one");
        TempDir folder;
        const std::string target = folder.file(kName);
        if (existing) writeFile(target, kOld);
        const ino_t oldInode = inodeOf(target);
        const std::string bytes = newBytes();

        AtomicFile file;
        ASSERT_FALSE(file.create(target));
        ASSERT_FALSE(writeInPieces(file, bytes));
        // Until the rename the target is as it was, and the bytes lie beside it.
        const std::vector<std::string> during = folder.entries();
        ASSERT_EQ(during.size(), existing ? 2u : 1u);
        const std::string part = during[0] == kName ? during[1] : during[0];
        EXPECT_TRUE(isPartFileOf(part, kName)) << part;
        EXPECT_EQ(file.path(), folder.file(part));

        std::vector<std::string> seenByTheStep;
        const auto error = file.commit([&]() -> std::error_code {
            seenByTheStep = folder.entries();
            // The temporary file is whole by now, the target still the old one.
            EXPECT_TRUE(readFile(folder.file(part)) == bytes);
            if (existing) {
                EXPECT_EQ(readFile(target), kOld);
            }
            return {};
        });

        ASSERT_FALSE(error) << error.code.message();
        EXPECT_EQ(seenByTheStep, during);
        EXPECT_EQ(folder.entries(), only(kName));
        EXPECT_TRUE(readFile(target) == bytes);
        if (existing) {
            EXPECT_NE(inodeOf(target), oldInode) << "the old file was written in place";
        }
    }
}

// A file that will hold secrets gets its bits before any byte is written,
// whatever the umask; other files get what any new file gets.
TEST(AtomicFile, ModeIsExactWhenGivenAndTheUmasksOtherwise) {
    struct Case {
        std::optional<fs::perms> exact;
        unsigned expected;
    };
    const Case cases[] = {{fs::perms(0600), 0600}, {fs::perms(0664), 0664}, {std::nullopt, 0640}};
    struct Umask {
        mode_t previous = ::umask(027);
        ~Umask() { ::umask(previous); }
    } umask;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir folder;
        AtomicFile file;
        ASSERT_FALSE(file.create(folder.file(kName), c.exact));
        EXPECT_EQ(modeOf(file.path()), c.expected) << "already before the first write";
        ASSERT_FALSE(file.write("x", 1));
        ASSERT_FALSE(file.commit());
        EXPECT_EQ(modeOf(folder.file(kName)), c.expected);
    }
}

// Whoever gives the file up without committing it leaves nothing; a moved
// object keeps the file and a moved-from one lets go of it.
TEST(AtomicFile, AFileNotCommittedGoesWithItsObject) {
    TempDir folder;
    writeFile(folder.file(kName), kOld);
    {
        AtomicFile file;
        ASSERT_FALSE(file.create(folder.file(kName)));
        ASSERT_FALSE(file.write("abandoned", 9));
    }
    EXPECT_EQ(folder.entries(), only(kName));

    AtomicFile first;
    ASSERT_FALSE(first.create(folder.file(kName)));
    const std::string firstPath = first.path();
    ASSERT_FALSE(first.create(folder.file(kName)));  // another file in its place
    EXPECT_FALSE(test::fileExists(firstPath));
    ASSERT_FALSE(first.write("moved", 5));
    AtomicFile second(std::move(first));
    AtomicFile third;
    ASSERT_FALSE(third.create(folder.file(kName)));
    const std::string thirdPath = third.path();
    third = std::move(second);  // its own file goes
    EXPECT_FALSE(test::fileExists(thirdPath));
    first = AtomicFile();
    EXPECT_EQ(folder.entries().size(), 2u) << "the moved file is still there";

    ASSERT_FALSE(third.commit());
    EXPECT_EQ(readFile(folder.file(kName)), "moved");
    EXPECT_EQ(folder.entries(), only(kName));
    EXPECT_EQ(third.commit().stage, Stage::Flush) << "nothing is left to commit";
}

// ---------------------------------------------------------------------------
// Failures: the stage and the system's error, and the folder as it was.

struct Obstacle {
    std::string name;
    // Puts the obstacle into `folder`, where kName holds kOld; returns the
    // target to write.
    std::function<std::string(const std::string& folder)> arrange;
    Stage stage;
    std::vector<std::errc> errors;  // any of these
    bool onSmallFileSystem = false;
    AtomicFile::BeforeRename beforeRename = nullptr;
};

void PrintTo(const Obstacle& obstacle, std::ostream* out) { *out << obstacle.name; }

std::vector<Obstacle> obstacles() {
    auto plain = [](const std::string& folder) { return folder + "/" + kName; };
    return {
        {"MissingFolder",
         [](const std::string& folder) { return folder + "/missing/" + kName; },
         Stage::Create,
         {std::errc::no_such_file_or_directory}},
        {"AFileAsTheFolder",
         [](const std::string& folder) { return folder + "/" + kName + "/x"; },
         Stage::Create,
         {std::errc::not_a_directory}},
        // A user meets the permission bits, root the read-only mount.
        {"ReadOnlyFolder",
         plain,
         Stage::Create,
         {std::errc::read_only_file_system, std::errc::permission_denied},
         true},
        {"FullDisk", plain, Stage::Write, {std::errc::no_space_on_device}, true},
        {"StepBeforeTheRenameFails",
         plain,
         Stage::BeforeRename,
         {std::errc::operation_not_permitted},
         false,
         [] { return std::make_error_code(std::errc::operation_not_permitted); }},
        {"StepBeforeTheRenameThrows",
         plain,
         Stage::BeforeRename,
         {std::errc::operation_canceled},
         false,
         []() -> std::error_code { throw std::runtime_error("gone"); }},
        {"AFolderAtTheTarget",
         [](const std::string& folder) {
             fs::remove(folder + "/" + kName);
             fs::create_directory(folder + "/" + kName);
             writeFile(folder + "/" + kName + "/inside", kOld);
             return folder + "/" + kName;
         },
         Stage::Rename,
         {std::errc::is_a_directory}},
    };
}

class AtomicFileFailure : public ::testing::TestWithParam<Obstacle> {};

TEST_P(AtomicFileFailure, LeavesTheFolderAsItWas) {
    const Obstacle& obstacle = GetParam();
    std::optional<test::SmallFileSystem> disk;
    std::optional<TempDir> temp;
    std::string folder;
    if (obstacle.onSmallFileSystem) {
        disk.emplace(1024 * 1024);
        if (!disk->available() && ::geteuid() == 0) GTEST_SKIP() << disk->why();
        folder = disk->path();
    } else {
        folder = temp.emplace().path();
    }
    writeFile(folder + "/" + kName, kOld);
    const std::string target = obstacle.arrange(folder);
    if (obstacle.stage == Stage::Write) {
        if (!disk->available()) GTEST_SKIP() << disk->why();
        disk->leaveFree(64 * 1024);
    }
    std::optional<ReadOnlyFolder> readOnly;
    if (obstacle.stage == Stage::Create && obstacle.onSmallFileSystem) {
        readOnly.emplace(folder);
        if (!readOnly->done()) GTEST_SKIP() << "cannot make " << folder << " read-only";
    }
    const auto before = test::folderTree(folder);

    AtomicFile file;
    AtomicFile::Error error = file.create(target);
    if (!error) error = writeInPieces(file, newBytes());
    if (!error) error = file.commit(obstacle.beforeRename);

    EXPECT_EQ(error.stage, obstacle.stage);
    EXPECT_TRUE(std::any_of(obstacle.errors.begin(), obstacle.errors.end(), [&](std::errc e) {
        return error.code == e;
    })) << error.code.message();
    if (readOnly) readOnly->restore();
    EXPECT_EQ(test::folderTree(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, AtomicFileFailure, ::testing::ValuesIn(obstacles()),
                         [](const ::testing::TestParamInfo<Obstacle>& row) {
                             return row.param.name;
                         });

// The folder moved away while the file was written: the rename fails rather
// than put the file anywhere else, and the temporary file goes from the
// folder wherever it went.
TEST(AtomicFile, AFolderGoneBeforeTheRenameFailsItAndKeepsNothing) {
    TempDir root;
    fs::create_directory(root.file("app"));
    writeFile(root.file("app/" + kName), kOld);
    AtomicFile file;
    ASSERT_FALSE(file.create(root.file("app/" + kName)));
    ASSERT_FALSE(writeInPieces(file, newBytes()));
    fs::rename(root.file("app"), root.file("moved"));

    const auto error = file.commit();

    EXPECT_EQ(error.stage, Stage::Rename);
    EXPECT_EQ(error.code, std::errc::no_such_file_or_directory) << error.code.message();
    EXPECT_EQ(root.entries(), only("moved"));
    EXPECT_EQ(root.entries("moved"), only(kName));
    EXPECT_EQ(readFile(root.file("moved/" + kName)), kOld);
}

// ---------------------------------------------------------------------------
// Leftovers of a killed writer.

TEST(AtomicFile, TheTemporaryFileOfAKilledWriterIsClearedByTheNextOne) {
    TempDir folder;
    writeFile(folder.file(kName), kOld);
    test::Child child([&]() -> int {
        // _exit with the file still open runs no destructor: on the disk, the
        // same as a kill.
        AtomicFile file;
        ::_exit(!file.create(folder.file(kName)) && !file.write("half", 4) ? 0 : 1);
    });
    const auto status = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    ASSERT_EQ(test::describeStatus(*status), "exited 0");
    ASSERT_EQ(folder.entries().size(), 2u);

    AtomicFile::removeLeftovers(folder.file(kName));

    EXPECT_EQ(folder.entries(), only(kName));
    EXPECT_EQ(readFile(folder.file(kName)), kOld);
}

TEST(AtomicFile, RemovesExactlyTheTemporaryFilesOfTheTarget) {
    TempDir folder;
    TempDir elsewhere;
    writeFile(elsewhere.file("file"), "link target");
    ASSERT_EQ(::mkdir(elsewhere.file("folder").c_str(), 0755), 0);
    const std::string part = "." + kName + ".part-";
    const std::vector<std::string> leftovers{part + "0123456789ab", part + "ffffffffffff"};
    // Links go as links, whatever they point at.
    const std::map<std::string, std::string> links{
        {part + "a1b2c3d4e5f6", elsewhere.file("file")},
        {part + "fedcba987654", elsewhere.file("folder")},
        {part + "00000000000f", elsewhere.file("none")}};
    const std::vector<std::string> survivors{
        kName,
        part + "0123456789a",                // too few digits
        part + "0123456789abc",              // too many
        part + "0123456789AB",               // upper case
        part + "0123456789ag",               // not hex
        kName + ".part-0123456789ab",        // not hidden
        ".fileXbin.part-0123456789ab",       // the dot is no wildcard
        ".other.bin.part-0123456789ab",      // another file's
        "." + kName + ".part_0123456789ab",  // another infix
        "." + kName + ".PART-0123456789ab",  // the infix in upper case
        "." + kName + ".new",                // not this scheme's
    };
    for (const auto& name : leftovers) writeFile(folder.file(name), "partial");
    for (const auto& [name, pointee] : links) {
        ASSERT_EQ(::symlink(pointee.c_str(), folder.file(name).c_str()), 0) << name;
    }
    for (const auto& name : survivors) writeFile(folder.file(name), name);
    // A folder or a FIFO is never a leftover, whatever its name.
    const std::string partFolder = part + "abcdefabcdef";
    ASSERT_EQ(::mkdir(folder.file(partFolder).c_str(), 0755), 0);
    const std::string fifo = part + "0a0a0a0a0a0a";
    ASSERT_EQ(::mkfifo(folder.file(fifo).c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0755), 0);  // sub-folders are not searched
    writeFile(folder.file("sub/" + part + "0123456789ab"), "partial");

    AtomicFile::removeLeftovers(folder.file(kName));

    std::vector<std::string> expected = survivors;
    expected.insert(expected.end(), {partFolder, fifo, "sub"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.entries(), expected);
    for (const auto& name : survivors) EXPECT_EQ(readFile(folder.file(name)), name);
    EXPECT_EQ(folder.entries("sub"), only(part + "0123456789ab"));
    EXPECT_EQ(readFile(elsewhere.file("file")), "link target");
    EXPECT_EQ(elsewhere.entries(), (std::vector<std::string>{"file", "folder"}));
}

}  // namespace
}  // namespace kelvo
