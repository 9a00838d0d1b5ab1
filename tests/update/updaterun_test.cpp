// The update run through the real progress window and dialog (offscreen),
// the real download component against the in-process HTTPS server, real
// database files and the real launcher starting recording programs. The
// dialog is closed by clicking Accept, as a user would.
#include "update/updaterun.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

#include "migration/dao/daoerror.h"
#include "migration/dao/schemafile.h"
#include "tests/support/child.h"
#include "tests/support/faultyvfs.h"
#include "tests/support/foldersnapshot.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"
#include "tests/update/rundriver.h"
#include "tests/update/runfixture.h"
#include "ui/flatbutton.h"
#include "ui/flattextbox.h"
#include "ui/sfmsgboxtarn.h"
#include "ui/tarn.h"
#include "update/launcher.h"
#include "update/updatelog.h"

namespace kelvo {
namespace {

using test::ClientFolder;
using test::concat;
using test::fileExists;
using test::firstSteps;
using test::hasField;
using test::kContactsSteps;
using test::kMasterSteps;
using test::noRunFilesLeft;
using test::readFile;
using test::RecordingPrograms;
using test::RunRecord;
using test::runUpdater;
using test::TestHttpsServer;
using test::unchangedClient;
using namespace std::chrono_literals;

// Each test gets a fresh HTTPS server serving the new release, a fresh client folder and the
// recording programs, whose folder leads PATH so programs the launcher starts by name, such as
// xdg-open and pkill, resolve to them.
class UpdateRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // PATH may be unset; it is saved either way so TearDown can put it back and later tests do
        // not find the recording programs first.
        m_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (programs.folder() + ":" + m_path).c_str(), 1);
        test::serveNewRelease(server);
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }

    // Resolves a path relative to the client's application folder.
    std::string file(const std::string& relative) const { return client.app.file(relative); }

    TestHttpsServer server;
    RecordingPrograms programs;
    ClientFolder client;
    std::string m_path;
};

TEST_F(UpdateRunTest, ASuccessfulRunReplacesEverythingAndOpensTheChangeLogAfterTheDialog) {
    const auto record = runUpdater(client.app.path(), server, programs);
    // A full run goes through every Master step, then every Contacts step, and ends with the
    // success dialog.
    EXPECT_EQ(record.events, concat(concat(kMasterSteps, kContactsSteps),
                                    {"dialog: Message | Update Completed Successfully"}));
    EXPECT_TRUE(record.ended);
    // The change log must be opened only after the user has closed the success dialog.
    EXPECT_FALSE(record.openerBeforeDialogClosed);
    // recorded waits up to 5 seconds for the program to be started and returns the arguments it
    // was given.
    EXPECT_EQ(programs.recorded("xdg-open", 5s), file("ChangeLog.txt") + "\n");
    // The running client is killed by exact process name, and only processes of the current user.
    EXPECT_EQ(programs.recorded("pkill", 5s),
              "-KILL -x -u " + std::to_string(getuid()) + " Kelvo.exe\n");

    EXPECT_EQ(readFile(file("Kelvo.exe")), "new executable");
    EXPECT_EQ(readFile(file("ChangeLog.txt")), "new change log");
    EXPECT_EQ(readFile(file("DialerBase.mdb")), "new dialer database");
    struct stat st {};
    ASSERT_EQ(::stat(file("Kelvo.exe").c_str(), &st), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits as well, so the replaced executable
    // must have exactly 0750.
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the executable keeps its permission bits";
    // The staging folder is kept but left empty after a successful run.
    EXPECT_EQ(client.app.entries("tmp"), std::vector<std::string>{});
    EXPECT_FALSE(fileExists(file("MasterNew.MDB")));
    EXPECT_FALSE(fileExists(file("ContactsNew.MDB")));
    EXPECT_TRUE(hasField(file("Master.MDB"), "Account", "PhonebookInternalURL"));
    EXPECT_TRUE(hasField(file("Contacts.MDB"), "Contacts", "DialNumber"));
    // The chat file is found under chat/alice, and chat/logs no longer exists.
    EXPECT_EQ(readFile(file("chat/alice/2026-12.log")), "alice's chats");
    EXPECT_FALSE(std::filesystem::exists(file("chat/logs")));
    // The swapped-in database must have the mode 0640 that the client's file had.
    EXPECT_EQ(std::filesystem::status(file("Master.MDB")).permissions(),
              std::filesystem::perms(0640))
        << "the swapped database keeps the old file's mode";
}

// The rows of the run's edge cases: what the server (or the folder) does,
// what the user sees, and what the folder holds afterwards.
struct RunCase {
    // The test's suffix in gtest, as given by the name generator at instantiation.
    std::string name;
    // Changes the server or the client folder before the run to bring about the case.
    std::function<void(TestHttpsServer&, ClientFolder&)> arrange;
    // The progress messages and dialogs the run must record, in order.
    std::vector<std::string> events;
    // The value the run record's ended flag must have.
    bool ended;
    // Checks the client folder after the run.
    std::function<void(const ClientFolder&)> check;
};

// gtest prints a parameter with this, so a failing row is shown by its name and not as raw bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

const RunCase kCases[] = {
    {"EveryRequestFails",
     [](TestHttpsServer& s, ClientFolder&) {
         // Every file of the release answers 500, yet the run stops at the first download.
         for (const char* p : {"/kelvo/Kelvo.exe", "/kelvo/ChangeLog.txt", "/kelvo/DialerBase.mdb",
                               "/kelvo/MasterNew.MDB", "/kelvo/ContactsNew.MDB"}) {
             s.respond(p, 500, "down");
         }
     },
     concat(firstSteps(1), {"dialog: Message | Kelvo.exe, Server Error, Try Later"}), false,
     unchangedClient},
    {"ChangeLogMissing",
     [](TestHttpsServer& s, ClientFolder&) { s.remove("/kelvo/ChangeLog.txt"); },
     concat(firstSteps(2), {"dialog: Message | Kelvo.exe, Server Error, Try Later"}), false,
     [](const ClientFolder& c) {
         unchangedClient(c);
         noRunFilesLeft(c);
     }},
    {"DialerDownloadFails",
     [](TestHttpsServer& s, ClientFolder&) {
         // The dialer database is served cut short, so the third download fails, and its dialog
         // names that file.
         s.cutShort("/kelvo/DialerBase.mdb", "new dialer database", 5);
     },
     concat(firstSteps(3), {"dialog: Message | DialerBase.mdb, Server Error, Try Later"}), false,
     unchangedClient},
    {"ContactsAlreadyNew",
     [](TestHttpsServer&, ClientFolder& c) {
         // A Contacts.MDB already in the new layout leaves no Contacts steps: the run goes from
         // the Master steps straight to success.
         std::filesystem::remove(c.app.file("Contacts.MDB"));
         test::makeDatabase(c.app.file("Contacts.MDB"), "contacts_new");
     },
     concat(kMasterSteps, {"dialog: Message | Update Completed Successfully"}), true,
     [](const ClientFolder& c) {
         EXPECT_EQ(readFile(c.app.file("Kelvo.exe")), "new executable");
         EXPECT_FALSE(fileExists(c.app.file("ContactsNew.MDB")));
     }},
    {"MasterAlreadyNew",
     [](TestHttpsServer&, ClientFolder& c) {
         std::filesystem::remove(c.app.file("Master.MDB"));
         // The new-layout Master.MDB holds one Account row; after the run it must still hold one,
         // so nothing is migrated into it again.
         test::makeDatabase(c.app.file("Master.MDB"), "master_new",
                            "INSERT INTO Account (AccountName) VALUES ('alice');");
     },
     concat(concat(firstSteps(3), kContactsSteps),
            {"dialog: Message | Update Completed Successfully"}),
     true,
     [](const ClientFolder& c) {
         auto db = dao::openClientDatabase(c.app.file("Master.MDB"));
         EXPECT_EQ(db.OpenRecordset("Account").RecordCount(), 1) << "nothing carried twice";
         EXPECT_FALSE(fileExists(c.app.file("MasterNew.MDB")));
         EXPECT_EQ(readFile(c.app.file("Kelvo.exe")), "new executable");
     }},
    {"ContactsDownloadFails",
     [](TestHttpsServer& s, ClientFolder&) { s.respond("/kelvo/ContactsNew.MDB", 404); },
     concat(concat(kMasterSteps, {kContactsSteps[0]}),
            {"dialog: Message | Contacts.MDB, Server Error, Try Later"}),
     false,
     [](const ClientFolder& c) {
         unchangedClient(c);
         EXPECT_TRUE(hasField(c.app.file("Contacts.MDB"), "Contacts", "Prefix"));
         noRunFilesLeft(c);
     }},
    {"MasterCannotBeMigrated",
     [](TestHttpsServer&, ClientFolder& c) {
         // Four kilobytes of 'x' are not a database file, so the layout probe fails and the run
         // stops before it fetches MasterNew.MDB.
         test::writeFile(c.app.file("Master.MDB"), std::string(4096, 'x'));
     },
     // A file the engine cannot read is no layout it can tell: the run
     // stops before it fetches a database it could not migrate into.
     concat(firstSteps(3), {"dialog: Message | Master.MDB, Migration Error, Try Later"}), false,
     [](const ClientFolder& c) {
         EXPECT_EQ(readFile(c.app.file("Master.MDB")), std::string(4096, 'x'));
         EXPECT_EQ(readFile(c.app.file("Kelvo.exe")), "old executable");
         noRunFilesLeft(c);
     }},
    {"ExecutableCannotBeInstalled",
     [](TestHttpsServer&, ClientFolder& c) {
         // A folder in the executable's place makes installing fail after both migrations; the
         // checks show that none of the other files was replaced either.
         std::filesystem::remove(c.app.file("Kelvo.exe"));
         std::filesystem::create_directory(c.app.file("Kelvo.exe"));
     },
     concat(concat(kMasterSteps, kContactsSteps),
            {"dialog: Message | Kelvo.exe, Install Error, Try Later"}),
     false,
     [](const ClientFolder& c) {
         EXPECT_EQ(readFile(c.app.file("ChangeLog.txt")), "old change log");
         EXPECT_EQ(readFile(c.app.file("DialerBase.mdb")), "old dialer database");
         EXPECT_TRUE(hasField(c.app.file("Master.MDB"), "Account", "PhonebookURL"));
         EXPECT_TRUE(hasField(c.app.file("Contacts.MDB"), "Contacts", "Prefix"));
         noRunFilesLeft(c);
     }},
};

// Joins the fixture's server, programs and client folder with a RunCase row as the parameter.
class UpdateRunCases : public UpdateRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(UpdateRunCases, StopsWhereItMustAndSaysSo) {
    const RunCase& c = GetParam();
    // The arrangement runs after SetUp has served the good release, so it can remove or replace
    // single files of it.
    c.arrange(server, client);
    const auto record = runUpdater(client.app.path(), server, programs);
    EXPECT_EQ(record.events, c.events);
    EXPECT_EQ(record.ended, c.ended);
    c.check(client);
    if (!c.ended) {
        // 300 ms is given for a start that must not happen; a change log opened after a failure
        // would show here.
        EXPECT_EQ(programs.recorded("xdg-open", 300ms), "") << "no change log after a failure";
    }
}

// Rows are named by their name field, so failures read as
// Run/UpdateRunCases.StopsWhereItMustAndSaysSo/ChangeLogMissing.
INSTANTIATE_TEST_SUITE_P(Run, UpdateRunCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunCase>& row) {
                             return row.param.name;
                         });

// What the client keeps: everything in its folder but the staging folder and
// the downloaded new databases.
test::FolderSnapshot clientFiles(const std::string& app) {
    // The snapshot maps each path relative to the application folder to its state, and the filter
    // keeps only the client's own files.
    auto snapshot = test::snapshotFolder(app);
    std::erase_if(snapshot, [](const auto& entry) {
        const std::string& path = entry.first;
        // rfind at position 0 is a prefix test, so MasterNew.MDB-journal is dropped along with
        // MasterNew.MDB itself.
        return path.rfind("tmp", 0) == 0 || path.rfind("MasterNew.MDB", 0) == 0 ||
               path.rfind("ContactsNew.MDB", 0) == 0;
    });
    return snapshot;
}
// The same filter applied to a ClientFolder's application folder.
test::FolderSnapshot clientFiles(const ClientFolder& client) {
    return clientFiles(client.app.path());
}

// A bad release stops the run before anything of the client changes, and a
// later run against a good release ends exactly as one clean run does.
struct BadRelease {
    std::string name;
    // Applied after the good release is served, so it replaces only the files it names.
    std::function<void(TestHttpsServer&)> serve;  // over the good release
    // What the stopped run must record, in order.
    std::vector<std::string> events;
};

void PrintTo(const BadRelease& c, std::ostream* out) { *out << c.name; }

std::string emptyDatabaseBytes() {
    test::TempDir folder("kelvo-db");
    // The table is created and then dropped, so the result is a valid database file with no table
    // in it.
    test::writeFile(folder.file("empty.sql"), "CREATE TABLE t (a);\nDROP TABLE t;\n");
    dao::createDatabaseFromSchema(folder.file("db.MDB"), folder.file("empty.sql"));
    return readFile(folder.file("db.MDB"));
}

// The bad new Master is refused only after all Master steps have run.
const std::vector<std::string> kMasterRefused =
    concat(kMasterSteps, {"dialog: Message | Master.MDB, Migration Error, Try Later"});
// A bad new Contacts is refused after both the Master and the Contacts steps, so the Master
// migration happened and must still change nothing.
const std::vector<std::string> kContactsRefused =
    concat(concat(kMasterSteps, kContactsSteps),
           {"dialog: Message | Contacts.MDB, Migration Error, Try Later"});
// Any fault in the executable's download stops the run at the first step.
const std::vector<std::string> kExecutableFailed =
    concat(firstSteps(1), {"dialog: Message | Kelvo.exe, Server Error, Try Later"});

const BadRelease kBadReleases[] = {
    {"EmptyDatabaseAsMasterNew",
     [](TestHttpsServer& s) { s.serve("/kelvo/MasterNew.MDB", emptyDatabaseBytes()); },
     kMasterRefused},
    {"OldLayoutAsMasterNew",
     [](TestHttpsServer& s) { s.serve("/kelvo/MasterNew.MDB", test::databaseBytes("master_old")); },
     kMasterRefused},
    {"GarbageAsMasterNew",
     [](TestHttpsServer& s) { s.serve("/kelvo/MasterNew.MDB", std::string(8192, 'g')); },
     kMasterRefused},
    {"EmptyDatabaseAsContactsNew",
     [](TestHttpsServer& s) { s.serve("/kelvo/ContactsNew.MDB", emptyDatabaseBytes()); },
     kContactsRefused},
    {"OldLayoutAsContactsNew",
     [](TestHttpsServer& s) {
         s.serve("/kelvo/ContactsNew.MDB", test::databaseBytes("contacts_old"));
     },
     kContactsRefused},
    {"GarbageAsContactsNew",
     [](TestHttpsServer& s) { s.serve("/kelvo/ContactsNew.MDB", std::string(8192, 'g')); },
     kContactsRefused},
    {"ContactsNewFailsAfterTheMasterMigration",
     [](TestHttpsServer& s) { s.respond("/kelvo/ContactsNew.MDB", 500); },
     concat(concat(kMasterSteps, {kContactsSteps[0]}),
            {"dialog: Message | Contacts.MDB, Server Error, Try Later"})},
    {"EmptyExecutable", [](TestHttpsServer& s) { s.serve("/kelvo/Kelvo.exe", ""); },
     kExecutableFailed},
    {"ExecutableCutShortByAClosedConnection",
     [](TestHttpsServer& s) { s.serveCloseDelimited("/kelvo/Kelvo.exe", "new exec"); },
     kExecutableFailed},
};

class BadReleaseCases : public UpdateRunTest, public ::testing::WithParamInterface<BadRelease> {};

// Each row breaks one file of an otherwise good release, so the stop can be traced to that file
// alone.
TEST_P(BadReleaseCases, ChangesNothingAndTheNextRunFinishesTheJob) {
    // One clean run on a folder of its own gives the state to end in.
    ClientFolder clean;
    // The clean run shares the server and the recording programs but has its own folder, so the
    // state it ends in does not depend on this row.
    runUpdater(clean.app.path(), server, programs);
    const auto cleanEnd = test::snapshotFolder(clean.app.path());

    // The databases are also read byte for byte, so a change is caught even where the snapshot
    // comparison would not show it.
    const auto before = clientFiles(client);
    const std::string master = readFile(file("Master.MDB"));
    const std::string contacts = readFile(file("Contacts.MDB"));
    GetParam().serve(server);
    const auto stopped = runUpdater(client.app.path(), server, programs);
    EXPECT_EQ(stopped.events, GetParam().events);
    EXPECT_FALSE(stopped.ended);
    EXPECT_EQ(test::snapshotDifferences(before, clientFiles(client)), std::vector<std::string>{});
    // EXPECT_TRUE with == keeps a failure from printing the whole database contents, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(readFile(file("Master.MDB")) == master) << "Master.MDB changed";
    EXPECT_TRUE(readFile(file("Contacts.MDB")) == contacts) << "Contacts.MDB changed";
    noRunFilesLeft(client);

    // The good release is served again over the bad file, so the second run must recover without
    // any manual cleanup.
    test::serveNewRelease(server);
    const auto rerun = runUpdater(client.app.path(), server, programs);
    EXPECT_TRUE(rerun.ended);
    // Everything in the folder, the log and staging folder included, must match the clean run's
    // end state.
    EXPECT_EQ(test::snapshotDifferences(cleanEnd, test::snapshotFolder(client.app.path())),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Run, BadReleaseCases, ::testing::ValuesIn(kBadReleases),
                         [](const ::testing::TestParamInfo<BadRelease>& row) {
                             return row.param.name;
                         });

// Leftovers of a killed run: temporary files of its downloads, a migrated
// MasterNew.MDB with the journal of an unfinished write, a missing staging
// folder. The next run clears them and ends as a clean run does.
TEST_F(UpdateRunTest, ARunAfterAKilledOneClearsItsLeftovers) {
    ClientFolder clean;
    runUpdater(clean.app.path(), server, programs);
    const auto cleanEnd = test::snapshotFolder(clean.app.path());

    // With the staging folder gone, the run has to make it again, with mode 0755 as checked at the
    // end.
    std::filesystem::remove_all(file("tmp"));
    // A partial download file in the name pattern a download in progress uses.
    test::writeFile(file(".MasterNew.MDB.part-0123456789ab"), "half a download");
    test::writeFile(file("MasterNew.MDB"), test::databaseBytes("master_new"));
    // A journal beside the migrated MasterNew.MDB, holding 4096 bytes of 'j', which the next run
    // has to clear and not play back.
    test::writeFile(file("MasterNew.MDB-journal"), std::string(4096, 'j'));
    const auto record = runUpdater(client.app.path(), server, programs);
    EXPECT_TRUE(record.ended);
    EXPECT_EQ(test::snapshotDifferences(cleanEnd, test::snapshotFolder(client.app.path())),
              std::vector<std::string>{});
    EXPECT_EQ(std::filesystem::status(file("tmp")).permissions(), std::filesystem::perms(0755));
}

// Returns an empty string when the run wrote no log, so the substring checks fail with a readable
// message rather than an error from reading the file.
std::string logOf(const ClientFolder& client) {
    const std::string file = client.app.file(UpdateLog::kFileName);
    return fileExists(file) ? readFile(file) : std::string();
}

// The update log names why a run stopped, or what the migrations refused,
// with the counts and error numbers a support person needs.
struct LogCase {
    std::string name;
    std::function<void(TestHttpsServer&, ClientFolder&)> arrange;
    // Each is matched as a substring, so timestamps and byte counts around it may vary.
    std::vector<std::string> expected;  // each somewhere in the log
    // Runs against a server whose certificate is issued by a CA the updater does not trust.
    bool untrustedServer = false;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

// The NotFound row expects the dialog text to name Kelvo.exe, although the 404 is for the change
// log, as in the ChangeLogMissing row.
const LogCase kLogCases[] = {
    {"NotFound",
     [](TestHttpsServer& s, ClientFolder&) { s.respond("/kelvo/ChangeLog.txt", 404); },
     {"error download https://",
      "/kelvo/ChangeLog.txt to tmp/ChangeLog.txt: HTTP status 404 (0 bytes in ",
      "error the run stops with the dialog \"Kelvo.exe, Server Error, Try Later\""}},
    {"UntrustedCertificate",
     [](TestHttpsServer&, ClientFolder&) {},
     {"/kelvo/Kelvo.exe to tmp/Kelvo.exe: TLS verification failure: "},
     true},
    {"StagingFolderCannotBeMade",
     [](TestHttpsServer&, ClientFolder& c) {
         // A file where the staging folder belongs makes the first download fail locally with
         // ENOTDIR, which the log reports as "Not a directory".
         std::filesystem::remove_all(c.app.file("tmp"));
         test::writeFile(c.app.file("tmp"), "a file where the folder belongs");
     },
     {"to tmp/Kelvo.exe: local file error: ", "Not a directory"}},
    {"UnreadableMaster",
     [](TestHttpsServer&, ClientFolder& c) {
         test::writeFile(c.app.file("Master.MDB"), std::string(4096, 'x'));
     },
     {"error the layout of Master.MDB could not be told: (error 3343) Unrecognized database "
      "format"}},
    {"BadMasterNew",
     [](TestHttpsServer& s, ClientFolder&) {
         // An old-layout file served as MasterNew.MDB is refused, and the log names the field it
         // lacks.
         s.serve("/kelvo/MasterNew.MDB", test::databaseBytes("master_old"));
     },
     {"migration of Master.MDB: the new file lacks Account.PhonebookInternalURL",
      "refused, nothing will be replaced: MasterNew.MDB is not the new layout"}},
    {"DuplicateAccountAndOverLongValue",
     [](TestHttpsServer& s, ClientFolder& c) {
         // The new file already holds an 'alice' account, and 'bob' is added to the old Master
         // with a 300-character DisplayName: of the 2 rows read, one is refused as a duplicate and
         // 'bob' is added without his DisplayName, and the run still succeeds.
         s.serve("/kelvo/MasterNew.MDB",
                 test::databaseBytes("master_new",
                                     "INSERT INTO Account (AccountName) VALUES ('alice');"));
         auto db = dao::openClientDatabase(c.app.file("Master.MDB"));
         db.Execute("INSERT INTO Account (AccountName, DisplayName) VALUES ('bob', '" +
                    std::string(300, 'd') + "');");
         db.Close();
     },
     {"info migration of Master.MDB: Account: 2 read, 1 added, 1 refused (3022 x1);",
      "DisplayName not carried x1 (3163)", "; read to its end",
      "migration of Master.MDB: MasterNew.MDB is ready to replace Master.MDB",
      "info commit: installing Master.MDB from MasterNew.MDB: done", "info the run succeeded"}},
};

class LogCases : public UpdateRunTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogCases, TheLogNamesTheCause) {
    const LogCase& c = GetParam();
    c.arrange(server, client);
    // The untrusted server is built and served for every row but used only where untrustedServer
    // is set.
    TestHttpsServer untrusted(TestHttpsServer::Certificate::UntrustedCa);
    test::serveNewRelease(untrusted);
    runUpdater(client.app.path(), c.untrustedServer ? untrusted : server, programs);
    const std::string log = logOf(client);
    for (const auto& expected : c.expected) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Run, LogCases, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase>& row) {
                             return row.param.name;
                         });

// The client is killed, not asked to end. One killed in the middle of a
// write leaves pages of a transaction that never committed in Master.MDB,
// and beside it the journal that undoes them. The run's open plays the
// journal back, which only a file opened for writing allows, so that the
// rows of that transaction are never carried.
TEST_F(UpdateRunTest, AClientKilledInTheMiddleOfAWriteLeavesNothingOfItToCarry) {
    // The file's bytes before the interrupted write, for the check that the write really reached
    // it.
    const std::string master = file("Master.MDB");
    const std::string before = readFile(master);
    test::TempDir scratch;
    // The script unlocks the file with the client password, keeps only 2 pages in cache so that
    // pages of the open transaction spill into the file before commit, inserts 3000 SoftKey rows,
    // and then has the shell kill sqlcipher, its parent, with the transaction still open.
    test::writeFile(
        scratch.file("killed.sql"),
        "PRAGMA key = '" + dao::kClientPassword +
            "';\n"
            "PRAGMA cache_size = 2;\n"
            "BEGIN;\n"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)\n"
            "  INSERT INTO SoftKey (AccountName, Key, Label1)\n"
            "  SELECT 'alice', i, printf('%040d', i) FROM n;\n"
            ".shell kill -KILL $PPID\n");
    test::Child writer({"sqlcipher", "-batch", master, ".read " + scratch.file("killed.sql")});
    const auto status = writer.wait(30s);
    // The writer must have died by a signal, not ended on its own, or there would be no unfinished
    // transaction.
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << "the writer was not killed";
    // The journal must be left on disk for the run's open to play it back.
    ASSERT_TRUE(test::fileExists(master + "-journal"));
    // Only a file that holds uncommitted pages tests the rollback; if the bytes are unchanged, the
    // setup did not work.
    ASSERT_NE(readFile(master), before) << "no uncommitted page reached the file";

    const auto record = runUpdater(client.app.path(), server, programs);
    EXPECT_TRUE(record.ended);
    const std::string log = readFile(file(UpdateLog::kFileName));
    // 0 SoftKey rows read shows that the 3000 inserted rows were rolled back before the migration
    // read the file.
    EXPECT_NE(log.find("migration of Master.MDB: SoftKey: 0 read"), std::string::npos) << log;
    // Playing the journal back also removes it.
    EXPECT_FALSE(test::fileExists(master + "-journal"));
}

// Opening a database derives its key from the password, slow work: the
// layout probe and the migration share one open of each of the user's files,
// and each downloaded file is opened once. A run that finds both files in the
// new layout opens each once and fetches neither.
TEST_F(UpdateRunTest, EachDatabaseIsOpenedOncePerRun) {
    // The FaultyVfs counts calls by path suffix, in the same order as each row of expected opens.
    const std::vector<std::string> files = {"/Master.MDB", "/MasterNew.MDB", "/Contacts.MDB",
                                            "/ContactsNew.MDB"};
    test::FaultyVfs vfs;
    // Both runs use the same client: the first migrates both files, the second finds them already
    // in the new layout, so the downloaded files are not opened at all.
    for (const std::vector<int>& opens : {std::vector<int>{1, 1, 1, 1}, {1, 0, 1, 0}}) {
        vfs.resetCounts();
        ASSERT_TRUE(runUpdater(client.app.path(), server, programs).ended);
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(vfs.count(test::FaultyVfs::Call::Open, files[i]), opens[i]) << files[i];
        }
    }
}

// The databases hold login and settings passwords; the log holds names,
// counts and error numbers only, and no account name either.
TEST_F(UpdateRunTest, TheLogOfAFullRunHoldsNoValueFromTheDatabases) {
    // Each value is stored in a field the migration reads; none may appear in the log.
    const std::vector<std::string> values = {"Zq-login-secret", "Zq-settings-secret",
                                             "zq-account",      "Zq Contact Name",
                                             "zq-chat-nick",    "https://pb.example/zq"};
    auto master = dao::openClientDatabase(file("Master.MDB"));
    master.Execute(
        "INSERT INTO Account (AccountName, LoginPassword, ChatNIK, PhonebookURL) VALUES "
        "('zq-account', 'Zq-login-secret', 'zq-chat-nick', 'https://pb.example/zq');"
        "UPDATE Settings SET Password = 'Zq-settings-secret';");
    master.Close();
    auto contacts = dao::openClientDatabase(file("Contacts.MDB"));
    contacts.Execute(
        "INSERT INTO Contacts (AccountName, Name) VALUES ('zq-account', "
        "'Zq Contact Name');");
    contacts.Close();
    // A chat folder named after the account, which the log must still mention without the name, as
    // account 2.
    std::filesystem::create_directories(file("chat/logs/zq-account"));

    const auto record = runUpdater(client.app.path(), server, programs);
    ASSERT_TRUE(record.ended);
    const std::string log = logOf(client);
    // Makes sure the log reached the chat step, so the absence checks below are not passed by a
    // log that was cut short.
    ASSERT_NE(log.find("the chat log folder of account 2 to chat: done"), std::string::npos) << log;
    for (const auto& value : values) EXPECT_EQ(log.find(value), std::string::npos) << value;
    // The fixture's own account name must be missing from the log as well.
    EXPECT_EQ(log.find("alice"), std::string::npos);
}

// A log that cannot be written changes nothing of what the run does.
TEST_F(UpdateRunTest, AnUnwritableLogLeavesTheOutcomeUnchanged) {
    ClientFolder clean;
    const auto cleanRecord = runUpdater(clean.app.path(), server, programs);
    // A folder in the log file's place makes every write to the log fail for this run.
    std::filesystem::create_directory(file(UpdateLog::kFileName));
    const auto record = runUpdater(client.app.path(), server, programs);
    EXPECT_EQ(record.events, cleanRecord.events);
    EXPECT_EQ(record.ended, cleanRecord.ended);
    // The folders must match, the unwritable log folder included, since the clean run's log is
    // also a plain file.
    EXPECT_EQ(test::snapshotDifferences(test::snapshotFolder(clean.app.path()),
                                        test::snapshotFolder(client.app.path())),
              std::vector<std::string>{});
}

TEST_F(UpdateRunTest, ClosePressedDuringAYieldStopsTheRunAtOnce) {
    const auto record =
        runUpdater(client.app.path(), server, programs, [](Tarn& window, const QString& text) {
            // The text is matched exactly as the window shows it.
            if (text == "Dowloading new Log File") {
                // Pressed while the run yields after this message.
                QTimer::singleShot(0, window.bntClose, [&window] {
                    QTest::mouseClick(window.bntClose, Qt::LeftButton);
                });
            }
        });
    EXPECT_EQ(record.events, firstSteps(2));
    EXPECT_TRUE(record.ended);
    // Only the executable was requested: the change log transfer never started.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/kelvo/Kelvo.exe"});
    EXPECT_EQ(readFile(file("Kelvo.exe")), "old executable");
}

TEST_F(UpdateRunTest, ClosePressedDuringATransferAbortsItAndLeavesNoPartialFile) {
    // The executable is served slowly, so the transfer is still going when Close is pressed 300 ms
    // after its message.
    server.stall("/kelvo/Kelvo.exe", std::string(1 << 20, 'e'), 1000);
    const auto record =
        runUpdater(client.app.path(), server, programs, [](Tarn& window, const QString& text) {
            if (text == "Dowloading new Kelvo.exe") {
                QTimer::singleShot(300, window.bntClose, [&window] {
                    QTest::mouseClick(window.bntClose, Qt::LeftButton);
                });
            }
        });
    EXPECT_EQ(record.events, firstSteps(1));
    EXPECT_TRUE(record.ended);
    // The aborted transfer leaves no partial file in the staging folder.
    EXPECT_EQ(client.app.entries("tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// A disk that is full, or fails, under the run: it stops with the step's own
// text before anything of the client changes, the log says what was short
// or what failed where, the room the run took is given back, and nothing of
// the failure is taken for a refused record.
struct DiskCase {
    std::string name;
    // Free bytes left on a small file system that holds the client's folder;
    // 0: the folder stays where it is, on the machine's disk.
    std::uintmax_t freeBytes;
    std::function<void(TestHttpsServer&, const std::string& app)> arrange;
    // When set, armed on a FaultyVfs for the run so that one call of the database engine fails
    // with the given SQLite code.
    std::optional<test::FaultyVfs::Fault> fault;
    std::vector<std::string> events;
    // Each is matched as a substring of the log.
    std::vector<std::string> logged;  // each somewhere in the log
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

using Call = test::FaultyVfs::Call;

const DiskCase kDiskCases[] = {
    {"AnExecutableThatDoesNotFit",
     1024 * 1024,
     [](TestHttpsServer& s, const std::string&) {
         // 3 × 1024 × 1024 = 3145728 bytes, the number the log must report as needed.
         s.serve("/kelvo/Kelvo.exe", std::string(3 * 1024 * 1024, 'x'));
     },
     std::nullopt,
     kExecutableFailed,
     {"local file error: not enough free space for the file: 3145728 bytes needed, "}},
    {"ANewMasterThatDoesNotFitBesideTheStagedFiles",
     1024 * 1024,
     [](TestHttpsServer& s, const std::string&) {
         // Each file is 600 × 1024 = 614400 bytes: the executable fits in 1 MiB, but MasterNew.MDB
         // does not fit beside it, and the files staged so far must be removed.
         s.serve("/kelvo/Kelvo.exe", std::string(600 * 1024, 'x'));
         s.serve("/kelvo/MasterNew.MDB", std::string(600 * 1024, 'm'));
     },
     std::nullopt,
     concat(firstSteps(4), {"dialog: Message | Master.MDB, Server Error, Try Later"}),
     {"to MasterNew.MDB: local file error: not enough free space for the file: 614400 bytes "
      "needed, ",
      "info removed the run's own files: tmp/Kelvo.exe, tmp/ChangeLog.txt, tmp/DialerBase.mdb"}},
    {"NoRoomForTheMasterMigration",
     1536 * 1024,
     [](TestHttpsServer&, const std::string& app) {
         auto db = dao::openClientDatabase(app + "/Master.MDB");
         // 8000 rows with a 200-character label each come to 1600000 bytes of labels, more than
         // the 1536 × 1024 = 1572864 bytes left free, so the migration copy cannot fit.
         db.Execute(
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000) "
             "INSERT INTO SoftKey (AccountName, ProfileName, Key, Label1) "
             "SELECT 'alice', 'Default', i, printf('%.200c', 'k') FROM n");
         db.Close();
     },
     std::nullopt,
     concat(firstSteps(5), {"dialog: Message | Master.MDB, Migration Error, Try Later"}),
     {"error not enough free space for the migration of Master.MDB: ", " bytes needed, ",
      "removed the run's own files: tmp/Kelvo.exe, tmp/ChangeLog.txt, tmp/DialerBase.mdb, "
      "MasterNew.MDB"}},
    {"TheMasterJournalCannotBeCreated",
     0,
     {},
     test::FaultyVfs::Fault{Call::Open, "/MasterNew.MDB-journal", 1, SQLITE_CANTOPEN},
     kMasterRefused,
     {"warn migration of Master.MDB: Account: 1 read, 0 added; stopped at the failure",
      "refused, nothing will be replaced: the migration stopped at a failure of the disk or the "
      "database engine: Account, record 1, Update: (error 3051) Cannot open"}},
    {"AWriteOfTheMasterJournalFindsTheDiskFull",
     0,
     {},
     test::FaultyVfs::Fault{Call::Write, "/MasterNew.MDB-journal", 2, SQLITE_FULL},
     kMasterRefused,
     {"(error 3026) Not enough space on disk"}},
    {"TheContactsJournalCannotBeCreated",
     0,
     {},
     test::FaultyVfs::Fault{Call::Open, "/ContactsNew.MDB-journal", 1, SQLITE_CANTOPEN},
     kContactsRefused,
     {"Contacts, record 1, Update: (error 3051)"}},
    // A run that finishes a half-done commit meets an already new
    // Contacts.MDB; a read error in its probe must not pass for the old
    // layout, or the file would be migrated again and lose what only the new
    // layout holds.
    {"AReadErrorInTheProbeOfANewContactsFile",
     0,
     [](TestHttpsServer&, const std::string& app) {
         // Contacts.MDB is made new-layout before the run, so the read fault strikes its layout
         // probe and must stop the run, not send the file back through the migration.
         std::filesystem::remove(app + "/Contacts.MDB");
         test::makeDatabase(app + "/Contacts.MDB", "contacts_new");
     },
     test::FaultyVfs::Fault{Call::Read, "/Contacts.MDB", 1, SQLITE_IOERR_READ},
     concat(kMasterSteps, {"dialog: Message | Contacts.MDB, Migration Error, Try Later"}),
     {"error the layout of Contacts.MDB could not be told: (error 3051) Cannot open"}},
    {"TheNewContactsCannotBeFlushed",
     0,
     {},
     test::FaultyVfs::Fault{Call::Sync, "/ContactsNew.MDB", 1, SQLITE_IOERR_FSYNC},
     kContactsRefused,
     {"Close ContactsNew.MDB: (error 3043) Disk or network error: a flush to the disk failed"}},
};

// Joins the fixture with a DiskCase row as the parameter.
class DiskCases : public UpdateRunTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(DiskCases, StopBeforeTheClientChangesAndGiveTheRoomBack) {
    const DiskCase& c = GetParam();
    std::optional<test::SmallFileSystem> disk;
    std::string app = client.app.path();
    if (c.freeBytes > 0) {
        // A 32 MiB file system, which some machines cannot mount; those skip the row.
        disk.emplace(32 * 1024 * 1024);
        if (!disk->available()) GTEST_SKIP() << disk->why();
        // The client's folder is copied onto the small file system, and the run works on the copy.
        std::filesystem::copy(app, disk->path(), std::filesystem::copy_options::recursive);
        app = disk->path();
    }
    if (c.arrange) c.arrange(server, app);
    // Free space is limited only after arrange, so the rows arrange adds do not use up the room
    // meant for the run.
    if (disk) disk->leaveFree(c.freeBytes);
    // Taken after arrange, so the test sees what the run changed and not what arrange added.
    const auto before = clientFiles(app);

    std::optional<test::FaultyVfs> vfs;
    // The FaultyVfs exists only for this run; reset below removes it before the checks and the
    // next run.
    if (c.fault) vfs.emplace().arm(*c.fault);
    const auto record = runUpdater(app, server, programs);
    if (vfs) {
        // A fault that never struck would let the row pass without testing anything.
        EXPECT_TRUE(vfs->fired()) << "the fault never struck";
    }
    vfs.reset();

    EXPECT_EQ(record.events, c.events);
    EXPECT_FALSE(record.ended);
    EXPECT_EQ(test::snapshotDifferences(before, clientFiles(app)), std::vector<std::string>{});
    noRunFilesLeft(app);
    const std::string log = readFile(app + "/" + UpdateLog::kFileName);
    for (const auto& expected : c.logged) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
    }
    // A disk or engine failure must not be logged as a refused record.
    EXPECT_EQ(log.find("refused ("), std::string::npos) << "a failure counted as a refusal:\n"
                                                        << log;
    if (c.fault) {
        // With the fault removed, only fault rows try a next run; rows on a full small file system
        // would fail again.
        EXPECT_TRUE(runUpdater(app, server, programs).ended) << "the next run";
    }
}

// Rows are named by their name field.
INSTANTIATE_TEST_SUITE_P(Run, DiskCases, ::testing::ValuesIn(kDiskCases),
                         [](const ::testing::TestParamInfo<DiskCase>& row) {
                             return row.param.name;
                         });

}  // namespace
}  // namespace kelvo
