// Opening files, and when their changes become durable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "daotestfolder.h"
#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/dbengine.h"
#include "migration/dao/errorrule.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace {

using kelvo::test::readFile;
using namespace std::chrono_literals;

// Six bad opens, each of which must throw a DaoError with its own number and a message that names
// the file. Each file must also be left as it was, with no new file beside it.
TEST(DatabaseOpen, BadFilesGiveClearErrorsAndStayUntouched) {
    DaoTestFolder folder;
    const auto master = folder.create("Master.MDB", "master_old");

    const auto random = folder / "random.MDB";
    {
        std::mt19937 gen(7);
        std::ofstream out(random, std::ios::binary);
        // 8192 bytes from a fixed seed, so the file is the same on every run.
        for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(gen()));
    }
    const auto empty = folder / "empty.MDB";
    std::ofstream(empty).close();
    const auto plain = folder / "plain.MDB";
    // An empty password makes a plain file. Opening it with the client's key must report a wrong
    // password, not an unknown format.
    dao::createDatabase(plain, "CREATE TABLE T (a LONG);", "");

    struct Case {
        std::filesystem::path file;
        std::string connect;
        long error;
    };
    const Case cases[] = {
        {master, "MS Access;PWD=SomethingElse", dao::errUnrecognizedFormat},
        {random, dao::kClientConnect, dao::errUnrecognizedFormat},
        {empty, dao::kClientConnect, dao::errUnrecognizedFormat},
        {plain, dao::kClientConnect, dao::errNotValidPassword},
        {folder / "missing.MDB", dao::kClientConnect, dao::errFileNotFound},
        {folder.path(), dao::kClientConnect, dao::errCannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " with " + c.connect);
        const bool existed = std::filesystem::exists(c.file);
        // Content is captured only for regular files that exist; the missing file and the folder
        // itself have nothing to compare.
        const std::string before =
            existed && std::filesystem::is_regular_file(c.file) ? readFile(c.file) : "";
        try {
            dao::DBEngine::instance().Workspaces(0).OpenDatabase(c.file.string(), {}, c.connect);
            ADD_FAILURE() << "opened";
        } catch (const dao::DaoError& e) {
            EXPECT_EQ(e.number(), c.error) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.file.filename().string()), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(std::filesystem::exists(c.file), existed);
        if (existed && std::filesystem::is_regular_file(c.file)) {
            EXPECT_TRUE(readFile(c.file) == before) << "the file changed";
        }
    }
    // The four entries are Master.MDB, random.MDB, empty.MDB and plain.MDB. missing.MDB is never
    // made, so a fifth entry would be something left by an open.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 4)
        << "no journal or other file may be left behind";
}

TEST(DatabaseOpen, ConnectStringGivesThePassword) {
    EXPECT_EQ(dao::connectPassword("MS Access;PWD=KorbinuqeZ"), "KorbinuqeZ");
    // The key matches whatever its case, the space after ';' is skipped, and the value keeps its
    // inner space and ends at the next ';'.
    EXPECT_EQ(dao::connectPassword("MS Access; pwd=a b;x=y"), "a b");
    // No PWD part, or an empty value, gives an empty password.
    EXPECT_EQ(dao::connectPassword("MS Access;"), "");
    EXPECT_EQ(dao::connectPassword("PWD="), "");
}

// The file is the SQLCipher format with its default settings: the sqlcipher
// shell reads it with the client's key.
TEST(DatabaseOpen, TheSqlcipherShellReadsTheFiles) {
    DaoTestFolder folder;
    const auto file = folder.create("Master.MDB", "master_old");
    {
        auto db = openClientDatabase(file);
        db.Execute("INSERT INTO Account (AccountName) VALUES ('shell-check')");
        db.Close();
    }
    // Both statements go to the shell's standard input. stderr is merged into the output, so a
    // refused key shows up in the assertion messages.
    const std::string command =
        "printf \"PRAGMA key = 'KorbinuqeZ';\\nSELECT AccountName FROM Account;\\n\" | sqlcipher "
        "'" +
        file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ASSERT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("shell-check"), std::string::npos) << output;
}

// Writes reach the file when it is closed; a process killed before that leaves
// the file holding exactly what it held.
TEST(DatabaseDurability, AKillBeforeCloseLeavesTheFileAsBefore) {
    DaoTestFolder folder;
    const auto file = folder.create("Master.MDB", "master_old");
    {
        auto db = openClientDatabase(file);
        db.Execute("INSERT INTO Account (AccountName) VALUES ('kept')");
        db.Close();
    }
    const std::string before = dumpDatabase(file);

    // The lambda runs in a child process that is killed once ready() is called, after 20000 adds
    // and an edit of the first row but before any Close(). The status must show death by a signal,
    // not a normal exit.
    const auto status = kelvo::test::killWhenReady([&](const std::function<void()>& ready) {
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("Account");
        for (int i = 0; i < 20000; ++i) {
            rs.AddNew();
            rs.Fields("AccountName") = "user" + std::to_string(i);
            rs.Fields("Options") = std::string(200, 'o');
            rs.Update();
        }
        rs.MoveFirst();
        rs.Edit();
        rs.Fields("AccountName") = "renamed";
        rs.Update();
        ready();
    });
    ASSERT_TRUE(status && WIFSIGNALED(*status));

    // The half-written transaction is rolled back when the file is next opened.
    EXPECT_EQ(dumpDatabase(file), before);
    // This makes sure the baseline really holds the committed row, so the equality above can't
    // pass with two empty dumps.
    EXPECT_NE(before.find("kept"), std::string::npos);
}

// Only Close() keeps the writes: a Database let go any other way closes
// without them, also when its recordset is still open.
TEST(DatabaseDurability, OnlyCloseKeepsTheWrites) {
    struct Case {
        const char* name;
        // Each case ends the Database in one way; only the "Close" case expects the added row to
        // remain.
        std::function<void(std::optional<dao::Database>&, const std::filesystem::path&)> end;
        bool kept;
    };
    const Case cases[] = {
        {"Close", [](auto& db, const auto&) { db->Close(); }, true},
        {"Discard", [](auto& db, const auto&) { db->Discard(); }, false},
        {"destruction", [](auto& db, const auto&) { db.reset(); }, false},
        {"assigned over", [](auto& db, const auto& other) { *db = openClientDatabase(other); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DaoTestFolder folder;
        const auto file = folder.create("Master.MDB", "master_old");
        const auto other = folder.create("Other.MDB", "master_old");
        {
            // Held in an optional so that the "destruction" case can reset it while the recordset
            // opened from it is still alive.
            std::optional<dao::Database> db(openClientDatabase(file));
            auto rs = db->OpenRecordset("Account");
            rs.AddNew();
            rs.Fields("AccountName") = "written";
            rs.Update();
            c.end(db, other);
        }
        // A fresh open counts the rows: 1 after Close, 0 after each other ending.
        EXPECT_EQ(openClientDatabase(file).OpenRecordset("Account").RecordCount(), c.kept ? 1 : 0);
        // Whether the writes are kept or dropped, no journal file may remain next to the database.
        EXPECT_FALSE(std::filesystem::exists(dao::journalOf(file)));
    }
}

}  // namespace
