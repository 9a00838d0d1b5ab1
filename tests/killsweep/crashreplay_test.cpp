// The crash states that CrashReplay rebuilds from a recorded run, on short
// recordings written by hand: what the power-loss sweep finds can be no
// better than these.
#include "tests/killsweep/crashreplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Keep = CrashReplay::Keep;

// The folder the recordings name; it need not exist.
const std::string kFolder = "/recorded";

// Text as strace -xx prints it.
std::string hex(const std::string& text) {
    // Each byte becomes a backslash, an x and two lowercase hex digits: c >> 4 picks the high
    // digit and c & 15 the low one, so 'n' (0x6e) becomes \x6e and "new" becomes three such
    // groups.
    static const char* const kDigits = "0123456789abcdef";
    std::string escaped;
    for (const unsigned char c : text) {
        escaped += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
    }
    return escaped;
}
std::string quoted(const std::string& text) { return "\"" + hex(text) + "\""; }
// A descriptor open on a path of the folder, as strace -y prints it.
std::string on(int fd, const std::string& path) {
    // on(3, "/a") gives 3, then the escaped absolute path "/recorded/a" in angle brackets, the way
    // strace shows a descriptor together with the file it is open on.
    return std::to_string(fd) + "<" + hex(kFolder + path) + ">";
}

// The leading 1 is the thread number. The call opens relative to the current directory with
// O_CREAT|O_EXCL, and its result is the new descriptor annotated with the file's path.
std::string create(int fd, const std::string& path) {
    return "1 openat(AT_FDCWD<" + hex(kFolder) + ">, " + quoted(kFolder + path) +
           ", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0644) = " + on(fd, path);
}
std::string openFolder(int fd, const std::string& path) {
    return "1 openat(AT_FDCWD<" + hex(kFolder) + ">, " + quoted(kFolder + path) +
           ", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = " + on(fd, path);
}
// The byte count passed and the count returned are both bytes.size(), so every write completes in
// full.
std::string write(int fd, const std::string& path, const std::string& bytes) {
    return "1 write(" + on(fd, path) + ", " + quoted(bytes) + ", " + std::to_string(bytes.size()) +
           ") = " + std::to_string(bytes.size());
}
std::string fsync(int fd, const std::string& path) { return "1 fsync(" + on(fd, path) + ") = 0"; }
std::string rename(const std::string& from, const std::string& to) {
    return "1 rename(" + quoted(kFolder + from) + ", " + quoted(kFolder + to) + ") = 0";
}
std::string mkdir(const std::string& path) {
    return "1 mkdir(" + quoted(kFolder + path) + ", 0755) = 0";
}

// One recording and the state expected after a crash at its last point, under the given Keep.
struct Case {
    std::string name;
    std::vector<std::string> files;  // the starting folder: "path=bytes", "path/" a folder
    std::vector<std::string> calls;
    Keep keep;
    std::string expected;  // the state after the last call, as listed by `listed`
};

// Entries come out in the State map's path order, separated by single spaces. Folders get a
// trailing '/'. A file without its own bytes is read from the starting folder under its original
// path, so an empty state lists as "" and {a: "new"} lists as "a=new".
std::string listed(const CrashReplay::State& state, const std::string& start) {
    std::string text;
    for (const auto& [path, entry] : state) {
        text += text.empty() ? "" : " ";
        if (entry.folder) {
            text += path + "/";
        } else {
            text +=
                path + "=" + (entry.bytes ? *entry.bytes : readFile(start + "/" + entry.original));
        }
    }
    return text;
}

// Two full 4096-byte pages followed by one more byte: 8193 bytes in all. The torn case expects
// only the first page, 4096 'a's, to survive.
const std::string kPages = std::string(4096, 'a') + std::string(4096, 'b') + "c";

const std::vector<Case> kCases = {
    {"NewFileLostUntilItsFolderIsFlushed",
     {},
     {create(3, "/a"), write(3, "/a", "new"), fsync(3, "/a")},
     Keep::Nothing,
     ""},
    {"KeptNewFileHoldsWhatWasFlushed",
     {},
     {create(3, "/a"), write(3, "/a", "new"), fsync(3, "/a")},
     Keep::Entries,
     "a=new"},
    {"RenamedFileWithoutItsFlushIsEmpty",
     {"a=old"},
     {create(3, "/.a.part"), write(3, "/.a.part", "new"), rename("/.a.part", "/a"),
      openFolder(4, ""), fsync(4, "")},
     Keep::Nothing,
     "a="},
    {"UnflushedDataMayBeKept",
     {"a=old"},
     {create(3, "/.a.part"), write(3, "/.a.part", "new"), rename("/.a.part", "/a"),
      openFolder(4, ""), fsync(4, "")},
     Keep::Data,
     "a=new"},
    {"EntryChangesReachTheDiskInOrder",
     {},
     {mkdir("/d"), create(3, "/d/x"), create(4, "/y"), openFolder(5, ""), fsync(5, "")},
     Keep::Nothing,
     "d/ d/x= y="},
    {"RenameBetweenFoldersLostUntilBothAreFlushed",
     {"s/", "s/a=A"},
     {rename("/s/a", "/a"), openFolder(3, ""), fsync(3, "")},
     Keep::Nothing,
     "s/ s/a=A"},
    {"RenameBetweenFoldersKeptOnceBothAreFlushed",
     {"s/", "s/a=A"},
     {rename("/s/a", "/a"), openFolder(3, ""), fsync(3, ""), openFolder(4, "/s"), fsync(4, "/s")},
     Keep::Nothing,
     "a=A s/"},
    {"TornFileKeepsHalfOfItsUnflushedPages",
     {"a=old"},
     {"1 openat(AT_FDCWD<" + hex(kFolder) + ">, " + quoted(kFolder + "/a") +
          ", O_WRONLY|O_TRUNC) = " + on(3, "/a"),
      write(3, "/a", kPages)},
     Keep::TornLastFile,
     "a=" + std::string(4096, 'a')},
    {"CallInterruptedByAnotherThreadCountsWhereItReturns",
     {},
     {create(3, "/a"), "1 write(" + on(3, "/a") + ", " + quoted("new") + ", 3 <unfinished ...>",
      "2 close(" + on(5, "/b") + ") = 0", "1 <... write resumed>)              = 3",
      fsync(3, "/a")},
     Keep::Entries,
     "a=new"},
    {"ChildClosingAnInheritedDescriptorLeavesItsMakersOpen",
     {},
     {create(3, "/a"), "1 clone(child_stack=NULL, flags=CLONE_CHILD_SETTID|SIGCHLD) = 2",
      "2 close(" + on(3, "/a") + ") = 0", write(3, "/a", "new"), fsync(3, "/a")},
     Keep::Entries,
     "a=new"},
};

class CrashReplayStates : public ::testing::TestWithParam<Case> {};

// Builds the starting folder, joins the calls into one recording, replays it with umask 022, and
// compares the listed state at the last crash point.
TEST_P(CrashReplayStates, AfterTheLastCall) {
    const Case& c = GetParam();
    const TempDir start("kelvo-replay-start");
    for (const std::string& file : c.files) {
        // A trailing '/' marks a folder. create_directory makes no parents, so a folder must be
        // listed before anything inside it, as in {"s/", "s/a=A"}.
        if (file.back() == '/') {
            fs::create_directory(start.file(file.substr(0, file.size() - 1)));
        } else {
            // The split is at the first '=', so "a=old" gives the path a with the bytes old; any
            // later '=' stays in the bytes.
            const auto equals = file.find('=');
            writeFile(start.file(file.substr(0, equals)), file.substr(equals + 1));
        }
    }
    std::string recording;
    for (const auto& call : c.calls) recording += call + "\n";
    const CrashReplay replay(start.path(), kFolder, RecordedRun(recording), 022);
    // An unknown call would cut the points short and make the expected state meaningless, so the
    // test stops there and prints the call.
    ASSERT_TRUE(replay.unknownCall().empty()) << replay.unknownCall();
    // Guards points().size() - 1 from wrapping round to SIZE_MAX when the recording yields no
    // crash point.
    ASSERT_FALSE(replay.points().empty());
    EXPECT_EQ(listed(replay.stateAfter(replay.points().size() - 1, c.keep), start.path()),
              c.expected);
}

// Makes gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Each case's name becomes its test's suffix, so every name must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Model, CrashReplayStates, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace
}  // namespace kelvo::test
