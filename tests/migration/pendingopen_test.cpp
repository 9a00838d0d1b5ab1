/*
 * Tests kelvo::PendingOpen, which starts opening the database at a path when constructed. wait()
 * then returns the open's error number, 0 on success, and can fill a dao::RunTimeError with it;
 * take() hands over the opened database. The first test checks that a missing file reports
 * errFileNotFound with its name and gives nothing to take, and that a good open is handed over
 * only once. The second test has a sqlcipher child hold an exclusive transaction on the file and
 * checks that an open begun during it still succeeds.
 */
#include "migration/pendingopen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "daotestfolder.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/schemafile.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace {

using namespace std::chrono_literals;

TEST(PendingOpen, TellsTheOpensErrorAndHandsTheDatabaseOverOnce) {
    DaoTestFolder folder;
    const auto master = folder.create("Master.MDB", "master_old");
    kelvo::PendingOpen good(master);
    kelvo::PendingOpen missing(folder / "None.MDB");

    dao::RunTimeError error;
    EXPECT_EQ(missing.wait(&error), dao::errFileNotFound);
    EXPECT_EQ(error.number, dao::errFileNotFound);
    EXPECT_NE(error.description.find("None.MDB"), std::string::npos) << error.description;
    // A failed open leaves nothing to hand over, so take() yields an empty result.
    EXPECT_FALSE(missing.take());

    EXPECT_EQ(good.wait(), 0);
    auto database = good.take();
    ASSERT_TRUE(database);
    EXPECT_FALSE(database->TableNames().empty());
    EXPECT_FALSE(good.take()) << "handed over twice";
}

// Begun early, the open may find the file locked by a writer that has not
// ended yet, for longer than one open waits: it is made once more.
TEST(PendingOpen, AFileLockedLongerThanOneOpenWaitsIsOpenedOnceMore) {
    DaoTestFolder folder;
    const auto master = folder.create("Master.MDB", "master_old");
    const auto locked = folder / "locked";
    const kelvo::test::TempDir scratch;
    // The script keys the connection with the client password and takes the exclusive lock. It
    // then touches the `locked` marker so the test can see the lock is held, and keeps the lock
    // for three seconds before committing.
    kelvo::test::writeFile(scratch.file("lock.sql"), "PRAGMA key = '" + dao::kClientPassword +
                                                         "';\n"
                                                         "BEGIN EXCLUSIVE;\n"
                                                         ".shell touch " +
                                                         locked.string() +
                                                         "\n"
                                                         ".shell sleep 3\n"
                                                         "COMMIT;\n");
    kelvo::test::Child writer(
        {"sqlcipher", "-batch", master.string(), ".read " + scratch.file("lock.sql")});
    ASSERT_GT(writer.pid(), 0);
    // Polls the marker every 10 ms for up to 30 s. Starting the open before the marker exists
    // could miss the lock entirely.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!kelvo::test::fileExists(locked) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(kelvo::test::fileExists(locked)) << "the writer never took its lock";

    kelvo::PendingOpen open(master);
    dao::RunTimeError error;
    EXPECT_EQ(open.wait(&error), 0) << error.description;
    EXPECT_TRUE(open.take());
    // The writer must still exit, within 30 s, once its commit is done.
    EXPECT_TRUE(writer.wait(30s));
}

}  // namespace
