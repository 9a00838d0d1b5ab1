// Walks that are read ahead on a second thread: every record once, in
// order, whatever else the connection is used for during the walk; a read
// that fails half-way stops the walk at the record it did not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "daotestfolder.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/errorrule.h"
#include "tests/support/faultyvfs.h"

namespace {

using dao::Variant;
using kelvo::test::FaultyVfs;

// Many times the batches that the reader queues, so that every walk runs
// into a full queue and is read ahead over many batches.
constexpr int kRecords = 6000;

class ReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file = folder.createWithDdl("Walk.MDB",
                                    "CREATE TABLE T (N LONG, Word TEXT(40));"
                                    "CREATE INDEX ByWord ON T (Word);");
        auto db = openClientDatabase(file);
        db.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(kRecords) +
                   ") INSERT INTO T (N, Word) SELECT i, printf('word %05d', "
                   "(i * 7919) % " +
                   std::to_string(kRecords) + ") FROM n");
        db.Close();
    }

    // The N of every record of a walk from the first, calling `during` on
    // each record before moving on.
    static std::vector<long long> walk(dao::Recordset& rs,
                                       const std::function<void(long long n)>& during = {}) {
        std::vector<long long> seen;
        for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
            seen.push_back(rs.Fields("N").Value().integer());
            if (during) during(seen.back());
        }
        return seen;
    }

    static std::vector<long long> oneToAll() {
        std::vector<long long> all;
        for (int i = 1; i <= kRecords; ++i) all.push_back(i);
        return all;
    }

    DaoTestFolder folder;
    std::filesystem::path file;
};

// The reader is stopped by each of these, and the walk goes on from the
// records it had read to the statement where it stopped.
TEST_F(ReadAheadTest, EveryRecordComesOnceInOrderWhateverElseUsesTheFile) {
    struct Case {
        std::string name;
        std::function<void(dao::Database&, dao::Recordset&, long long n)> during;
    };
    const Case cases[] = {
        {"nothing else", {}},
        {"a count on every 500th record",
         [](dao::Database&, dao::Recordset& rs, long long n) {
             if (n % 500 == 0) {
                 EXPECT_EQ(rs.RecordCount(), kRecords);
             }
         }},
        {"an edit of every 700th record",
         [](dao::Database&, dao::Recordset& rs, long long n) {
             if (n % 700 != 0) return;
             rs.Edit();
             rs.Fields("Word") = "edited";
             rs.Update();
             EXPECT_EQ(rs.Fields("Word").Value(), Variant("edited"));
         }},
        {"another table of the file opened and walked at record 1000",
         [](dao::Database& db, dao::Recordset&, long long n) {
             if (n != 1000) return;
             auto other = db.OpenRecordset("T");
             EXPECT_EQ(walk(other), oneToAll());
         }},
        {"statements run on the file at record 3000",
         [](dao::Database& db, dao::Recordset&, long long n) {
             if (n == 3000) db.Execute("CREATE TABLE Scratch (A LONG)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("T");
        EXPECT_EQ(walk(rs,
                       [&](long long n) {
                           if (c.during) c.during(db, rs, n);
                       }),
                  oneToAll());
        // A second walk of the same recordset starts over.
        EXPECT_EQ(walk(rs), oneToAll());
        db.Discard();
    }
}

TEST_F(ReadAheadTest, TwoWalksOfOneFileTakenInTurnsEachGetEveryRecord) {
    auto db = openClientDatabase(file);
    auto byRowid = db.OpenRecordset("T");
    auto byWord = db.OpenRecordset("T");
    byWord.setIndex("ByWord");
    std::vector<long long> first, second;
    std::vector<std::string> words;
    byRowid.MoveFirst();
    byWord.MoveFirst();
    while (!byRowid.Eof() || !byWord.Eof()) {
        if (!byRowid.Eof()) {
            first.push_back(byRowid.Fields("N").Value().integer());
            byRowid.MoveNext();
        }
        if (!byWord.Eof()) {
            words.push_back(byWord.Fields("Word").Value().text());
            byWord.MoveNext();
        }
    }
    EXPECT_EQ(first, oneToAll());
    ASSERT_EQ(words.size(), static_cast<std::size_t>(kRecords));
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    EXPECT_EQ(words.front(), "word 00000");
}

// Closing in the middle of a walk, with the reader waiting on a full queue,
// ends it at once; the file can be used again.
TEST_F(ReadAheadTest, ClosingInTheMiddleOfAWalkEndsTheReader) {
    {
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("T");
        rs.MoveFirst();
        rs.MoveNext();
        rs.Close();
        EXPECT_EQ(dao::resumeNext([&] { rs.MoveNext(); }), dao::errObjectInvalid);
        auto again = db.OpenRecordset("T");
        EXPECT_EQ(walk(again).size(), static_cast<std::size_t>(kRecords));
    }
    {
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("T");
        rs.MoveFirst();
        rs.MoveNext();
        db.Close();  // the recordset is still open
        EXPECT_EQ(dao::resumeNext([&] { rs.MoveNext(); }), dao::errObjectInvalid);
    }
}

// The records before the page that could not be read all come, in order;
// the move onto the first record of that page fails as the step itself
// fails, and the file keeps the failure.
TEST_F(ReadAheadTest, AReadThatFailsHalfWayStopsTheWalkWhereTheStepFailed) {
    FaultyVfs vfs;
    int reads = 0;
    {
        auto db = openClientDatabase(file);
        auto rs = db.OpenRecordset("T");
        vfs.resetCounts();
        EXPECT_EQ(walk(rs).size(), static_cast<std::size_t>(kRecords));
        reads = vfs.count(FaultyVfs::Call::Read, "/Walk.MDB");
        db.Discard();
    }
    ASSERT_GT(reads, 10);

    auto db = openClientDatabase(file);
    auto rs = db.OpenRecordset("T");
    rs.MoveFirst();
    vfs.arm({FaultyVfs::Call::Read, "/Walk.MDB", reads / 2, SQLITE_IOERR_READ});
    std::vector<long long> seen;
    long error = 0;
    while (error == 0 && !rs.Eof()) {
        seen.push_back(rs.Fields("N").Value().integer());
        error = dao::resumeNext([&] { rs.MoveNext(); });
    }
    ASSERT_TRUE(vfs.fired());
    vfs.disarm();

    EXPECT_EQ(error, dao::errDiskError);
    ASSERT_GT(seen.size(), 1u);
    ASSERT_LT(seen.size(), static_cast<std::size_t>(kRecords));
    std::vector<long long> expected = oneToAll();
    expected.resize(seen.size());
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(rs.Eof()) << "a walk whose step failed ends";
    EXPECT_EQ(dao::resumeNext([&] { rs.RecordCount(); }), dao::errDiskError);
    EXPECT_EQ(dao::resumeNext([&] { db.Close(); }), dao::errDiskError);
}

}  // namespace
