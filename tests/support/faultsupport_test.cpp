// The faults of a full or failing disk that FaultyVfs and SmallFileSystem
// make, first on their own and then as the database layer meets them: every
// failed write, flush or open throws DaoError and leaves the file's rows as
// they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/schemafile.h"
#include "tests/support/faultyvfs.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"

namespace {

using kelvo::test::FaultyVfs;
using kelvo::test::SmallFileSystem;
using kelvo::test::TempDir;
using Call = FaultyVfs::Call;
using namespace std::string_literals;

// A file opened through the process's default VFS, closed when it goes away.
// It keeps its name: a VFS may hold on to the name until the file is closed.
class VfsFile {
  public:
    VfsFile(std::string path, int flags)
        : m_path(std::move(path)),
          m_vfs(sqlite3_vfs_find(nullptr)),
          m_memory(std::make_unique<std::max_align_t[]>(
              static_cast<std::size_t>(m_vfs->szOsFile) / sizeof(std::max_align_t) + 1)),
          m_openCode(m_vfs->xOpen(m_vfs, m_path.c_str(), file(), flags, nullptr)) {}
    ~VfsFile() {
        if (file()->pMethods != nullptr) file()->pMethods->xClose(file());
    }
    VfsFile(const VfsFile&) = delete;
    VfsFile& operator=(const VfsFile&) = delete;

    sqlite3_file* file() const { return reinterpret_cast<sqlite3_file*>(m_memory.get()); }
    int openCode() const { return m_openCode; }
    int write(const std::string& bytes, sqlite3_int64 offset) const {
        return file()->pMethods->xWrite(file(), bytes.data(), static_cast<int>(bytes.size()),
                                        offset);
    }
    int read(std::string& bytes, sqlite3_int64 offset) const {
        return file()->pMethods->xRead(file(), bytes.data(), static_cast<int>(bytes.size()),
                                       offset);
    }

  private:
    std::string m_path;
    sqlite3_vfs* m_vfs;
    std::unique_ptr<std::max_align_t[]> m_memory;
    int m_openCode;
};

constexpr int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;

int openDescriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

// The nth matching call fails; the calls before it, and after it unless the
// fault is sticky, go through. A failed write writes nothing.
TEST(FaultyVfs, TheNthMatchingCallFailsAndOnlyIt) {
    struct Case {
        const char* name;
        FaultyVfs::Fault fault;
        std::vector<int> codes;  // of four writes of one byte each, at 0, 1, 2, 3
        std::string content;     // of the file afterwards
    };
    const Case cases[] = {
        {"the next write", {Call::Write, "data", 1, SQLITE_FULL}, {SQLITE_FULL, 0, 0, 0}, "\0bcd"s},
        {"the third write",
         {Call::Write, "data", 3, SQLITE_IOERR_WRITE},
         {0, 0, SQLITE_IOERR_WRITE, 0},
         "ab\0d"s},
        {"the second write and all later ones",
         {Call::Write, "", 2, SQLITE_FULL, true},
         {0, SQLITE_FULL, SQLITE_FULL, SQLITE_FULL},
         "a"},
        {"another file's writes",
         {Call::Write, "other", 1, SQLITE_FULL, true},
         {0, 0, 0, 0},
         "abcd"},
        {"another call", {Call::Sync, "", 1, SQLITE_IOERR_FSYNC, true}, {0, 0, 0, 0}, "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("data");
        FaultyVfs vfs;
        VfsFile file(path, kCreate);
        ASSERT_EQ(file.openCode(), SQLITE_OK);
        vfs.arm(c.fault);
        std::vector<int> codes;
        for (int i = 0; i < 4; ++i) codes.push_back(file.write(std::string(1, "abcd"[i]), i));
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(vfs.fired(),
                  std::any_of(codes.begin(), codes.end(), [](int code) { return code != 0; }));
        EXPECT_EQ(kelvo::test::readFile(path), c.content);
        EXPECT_EQ(vfs.count(Call::Write), 4);
        EXPECT_EQ(vfs.count(Call::Write, "data"), 4);
        EXPECT_EQ(vfs.count(Call::Write, "other"), 0);
        EXPECT_EQ(vfs.count(Call::Open), 1);
    }
}

TEST(FaultyVfs, AFailedOpenCreatesNothingAndKeepsNoDescriptor) {
    TempDir dir;
    FaultyVfs vfs;
    vfs.arm({Call::Open, "-journal", 1, SQLITE_CANTOPEN});
    const int descriptors = openDescriptors();
    {
        VfsFile journal(dir.file("Notes.MDB-journal"), kCreate);
        EXPECT_EQ(journal.openCode(), SQLITE_CANTOPEN);
        EXPECT_EQ(journal.file()->pMethods, nullptr);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_TRUE(vfs.fired());

    VfsFile again(dir.file("Notes.MDB-journal"), kCreate);
    EXPECT_EQ(again.openCode(), SQLITE_OK) << "a fault that is not sticky fails once";
    EXPECT_EQ(vfs.count(Call::Open, "-journal"), 2);
}

TEST(FaultyVfs, AShortReadComesBackZeroFilled) {
    TempDir dir;
    kelvo::test::writeFile(dir.file("data"), "abcdefgh");
    FaultyVfs vfs;
    VfsFile file(dir.file("data"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB);
    ASSERT_EQ(file.openCode(), SQLITE_OK);
    vfs.arm({Call::Read, "data", 1, SQLITE_IOERR_SHORT_READ});
    std::string bytes(4, 'x');
    EXPECT_EQ(file.read(bytes, 2), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(bytes, std::string(4, '\0'));
    EXPECT_EQ(file.read(bytes, 2), SQLITE_OK);
    EXPECT_EQ(bytes, "cdef");
}

TEST(FaultyVfs, GoingAwayGivesTheDefaultBack) {
    sqlite3_vfs* const before = sqlite3_vfs_find(nullptr);
    ASSERT_NE(before, nullptr);
    {
        FaultyVfs outer;
        sqlite3_vfs* const outerVfs = sqlite3_vfs_find(nullptr);
        EXPECT_STREQ(outerVfs->zName, FaultyVfs::kName);
        {
            FaultyVfs inner;
            EXPECT_NE(sqlite3_vfs_find(nullptr), outerVfs);
            EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, FaultyVfs::kName);
        }
        EXPECT_EQ(sqlite3_vfs_find(nullptr), outerVfs);
    }
    EXPECT_EQ(sqlite3_vfs_find(nullptr), before);
    EXPECT_EQ(sqlite3_vfs_find(FaultyVfs::kName), nullptr);
}

// --- The database layer on a failing disk ---------------------------------

const std::string kNotesDdl =
    "CREATE TABLE Note (ID INTEGER PRIMARY KEY AUTOINCREMENT, Body LONGTEXT);";

dao::Database openNotes(const std::string& file) { return dao::openClientDatabase(file); }

void addNotes(dao::Database& db, int count, std::size_t size) {
    auto rs = db.OpenRecordset("Note");
    for (int i = 0; i < count; ++i) {
        rs.AddNew();
        rs.Fields("Body") = std::to_string(i) + std::string(size, 'n');
        rs.Update();
    }
    rs.Close();
}

// A new notes database holding `count` notes.
void makeNotes(const std::string& file, int count, std::size_t size) {
    dao::createDatabase(file, kNotesDdl, dao::kClientPassword);
    auto db = openNotes(file);
    addNotes(db, count, size);
    db.Close();
}

std::vector<std::string> readNotes(const std::string& file) {
    auto db = openNotes(file);
    auto rs = db.OpenRecordset("Note");
    std::vector<std::string> notes;
    if (rs.RecordCount() > 0) {
        for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
            notes.push_back(rs.Fields("Body").Value().text());
        }
    }
    db.Close();
    return notes;
}

// Adds notes and commits them. Returns where the layer refused with DaoError
// (the one exception it may throw for a disk fault): "open", "update" or
// "close"; empty when it did not.
std::string addNotesAndClose(const std::string& file, int count, std::size_t size) {
    std::string stage = "open";
    try {
        auto db = openNotes(file);
        stage = "update";
        addNotes(db, count, size);
        stage = "close";
        db.Close();
        return {};
    } catch (const dao::DaoError&) {
        return stage;
    }
}

class FaultyDisk : public ::testing::Test {
  protected:
    TempDir m_dir;
    std::string m_file = m_dir.file("Notes.MDB");
};

// A transaction that cannot be journalled, written or flushed throws, and
// the file keeps the rows it had. The journal takes the old pages as the
// Updates change them; the commit flushes it, writes and flushes the
// database and deletes the journal.
TEST_F(FaultyDisk, AWriteThatFailsLeavesTheRowsAsTheyWere) {
    struct Case {
        const char* name;
        FaultyVfs::Fault fault;
        const char* stage;  // where the layer throws
    };
    const Case cases[] = {
        {"the journal cannot be written: the disk is full",
         {Call::Write, "-journal", 1, SQLITE_FULL},
         "update"},
        {"the journal cannot be written: an I/O error",
         {Call::Write, "-journal", 1, SQLITE_IOERR_WRITE},
         "update"},
        {"the journal cannot be made", {Call::Open, "-journal", 1, SQLITE_CANTOPEN}, "update"},
        {"the disk stays full", {Call::Write, "", 1, SQLITE_FULL, true}, "update"},
        {"the journal cannot be flushed", {Call::Sync, "-journal", 1, SQLITE_IOERR_FSYNC}, "close"},
        {"the journal cannot be flushed the second time",
         {Call::Sync, "-journal", 2, SQLITE_IOERR_FSYNC},
         "close"},
        {"the journal cannot be read back",
         {Call::Read, "-journal", 1, SQLITE_IOERR_READ},
         "close"},
        {"the database cannot be written", {Call::Write, "Notes.MDB", 1, SQLITE_FULL}, "close"},
        {"the database fills up half-way",
         {Call::Write, "Notes.MDB", 3, SQLITE_FULL, true},
         "close"},
        {"the database cannot be flushed",
         {Call::Sync, "Notes.MDB", 1, SQLITE_IOERR_FSYNC},
         "close"},
        {"the journal cannot be deleted",
         {Call::Delete, "-journal", 1, SQLITE_IOERR_DELETE},
         "close"},
        {"the database cannot be locked", {Call::Lock, "Notes.MDB", 1, SQLITE_IOERR_LOCK}, "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_file);
        makeNotes(m_file, 20, 100);
        const auto before = readNotes(m_file);
        {
            FaultyVfs vfs;
            vfs.arm(c.fault);
            EXPECT_EQ(addNotesAndClose(m_file, 200, 500), c.stage);
            EXPECT_TRUE(vfs.fired());
        }
        // A commit that failed half-way leaves a journal that the next open
        // plays back.
        EXPECT_EQ(readNotes(m_file), before);
    }
}

// Reading fails where the disk does; a fault that is not sticky fails one
// read only, so the next connection reads the table whole.
TEST_F(FaultyDisk, AReadThatFailsFailsTheReadingOfTheTable) {
    struct Case {
        const char* name;
        FaultyVfs::Fault fault;
        bool laterReadsWork;
    };
    const Case cases[] = {
        {"one read fails", {Call::Read, "Notes.MDB", 1, SQLITE_IOERR_READ}, true},
        {"every read fails", {Call::Read, "Notes.MDB", 1, SQLITE_IOERR_READ, true}, false},
        {"the file seems cut short",
         {Call::Read, "Notes.MDB", 1, SQLITE_IOERR_SHORT_READ, true},
         false},
    };
    makeNotes(m_file, 200, 500);
    const auto before = readNotes(m_file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyVfs vfs;
        vfs.arm(c.fault);
        EXPECT_THROW(readNotes(m_file), dao::DaoError);
        EXPECT_TRUE(vfs.fired());
        if (c.laterReadsWork) {
            EXPECT_EQ(readNotes(m_file), before);
        } else {
            EXPECT_THROW(readNotes(m_file), dao::DaoError);
        }
    }
    EXPECT_EQ(readNotes(m_file), before);
}

// What a commit asks of the disk: the journal made and deleted once, written
// and flushed; the database written and flushed once; no other file written.
TEST_F(FaultyDisk, TheCallsOfACommitAreCounted) {
    makeNotes(m_file, 20, 100);
    FaultyVfs vfs;
    EXPECT_EQ(readNotes(m_file).size(), 20u);
    EXPECT_EQ(vfs.count(Call::Open), 1);
    EXPECT_EQ(vfs.count(Call::Write), 0);
    EXPECT_GT(vfs.count(Call::Read, "Notes.MDB"), 0);

    vfs.resetCounts();
    ASSERT_EQ(addNotesAndClose(m_file, 200, 500), "");
    EXPECT_EQ(vfs.count(Call::Open, "Notes.MDB"), 1);
    EXPECT_EQ(vfs.count(Call::Open, "-journal"), 1);
    EXPECT_EQ(vfs.count(Call::Open), 2);
    EXPECT_GT(vfs.count(Call::Write, "-journal"), 0);
    EXPECT_GT(vfs.count(Call::Sync, "-journal"), 0);
    EXPECT_GT(vfs.count(Call::Write, "Notes.MDB"), 0);
    EXPECT_EQ(vfs.count(Call::Sync, "Notes.MDB"), 1);
    EXPECT_EQ(vfs.count(Call::Delete, "-journal"), 1);
    EXPECT_EQ(vfs.count(Call::Write),
              vfs.count(Call::Write, "-journal") + vfs.count(Call::Write, "Notes.MDB"));
    EXPECT_FALSE(vfs.fired());
    EXPECT_EQ(readNotes(m_file).size(), 220u);
}

TEST_F(FaultyDisk, OnceTheFaultyVfsIsGoneTheLayerWorksAsBefore) {
    makeNotes(m_file, 20, 100);
    {
        FaultyVfs vfs;
        vfs.arm({Call::Open, "", 1, SQLITE_CANTOPEN, true});
        EXPECT_THROW(openNotes(m_file), dao::DaoError);
    }
    EXPECT_EQ(addNotesAndClose(m_file, 5, 100), "");
    EXPECT_EQ(readNotes(m_file).size(), 25u);
}

// --- A disk that really fills up -----------------------------------------

TEST(SmallFileSystem, WritingPastItsSizeGivesNoSpace) {
    SmallFileSystem disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    EXPECT_EQ(disk.freeBytes(), 64u * 1024);

    const int fd = ::open(disk.file("big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'x');
    int error = 0;
    for (int i = 0; i < 32 && error == 0; ++i) {
        if (::write(fd, chunk.data(), chunk.size()) < 0) error = errno;
    }
    ::close(fd);
    EXPECT_EQ(error, ENOSPC) << std::strerror(error);
    EXPECT_EQ(disk.freeBytes(), 0u);
    std::filesystem::remove(disk.file("big"));

    EXPECT_EQ(disk.leaveFree(10000), 8192u);
    EXPECT_EQ(disk.freeBytes(), 8192u);
    EXPECT_EQ(disk.leaveFree(0), 0u);
    disk.removeFiller();
    EXPECT_EQ(disk.freeBytes(), 64u * 1024);
}

// On a full disk the layer throws and the file keeps its rows: at the Update
// when not even the journal finds room, at Close when the journal does but
// the new rows do not.
TEST(SmallFileSystem, ADatabaseOnAFullDiskKeepsItsRows) {
    struct Case {
        std::uintmax_t free;
        const char* stage;
    };
    const Case cases[] = {{0, "update"}, {64 * 1024, "close"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.free) + " bytes free");
        SmallFileSystem disk(2 * 1024 * 1024);
        if (!disk.available()) GTEST_SKIP() << disk.why();
        const std::string file = disk.file("Notes.MDB");
        makeNotes(file, 20, 100);
        const auto before = readNotes(file);

        EXPECT_LE(disk.leaveFree(c.free), c.free);
        EXPECT_EQ(addNotesAndClose(file, 400, 1000), c.stage);
        disk.removeFiller();
        EXPECT_EQ(readNotes(file), before);
    }
}

}  // namespace
