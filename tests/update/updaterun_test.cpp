// The update run through the real progress window and dialog (offscreen),
// the real download component against the in-process HTTPS server, real
// database files and the real launcher starting recording programs. The
// dialog is closed by clicking Accept, as a user would.
#include "update/updaterun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

#include "migration/daoerror.h"
#include "migration/dbengine.h"
#include "migration/schemafile.h"
#include "tests/update/runfixture.h"
#include "ui/flatbutton.h"
#include "ui/flattextbox.h"
#include "ui/sfmsgboxtarn.h"
#include "ui/tarn.h"
#include "update/launcher.h"

namespace kelvo {
namespace {

using test::ClientFolder;
using test::fileExists;
using test::readFile;
using test::RecordingPrograms;
using test::TestHttpsServer;
using namespace std::chrono_literals;

struct RunRecord {
    std::vector<std::string> events;  // "message: ..." and "dialog: <title> | <text>"
    bool ended = false;               // the run ended the program
    bool finished = false;            // TimerUpdate_Timer returned
    bool openerBeforeDialogClosed = false;
};

// Runs the updater on `app` and records what the user sees. `onMessage` may
// act on the window when a message appears (press Close, say).
RunRecord runUpdater(const std::string& app, const TestHttpsServer& server,
                     const RecordingPrograms& programs,
                     const std::function<void(Tarn&, const QString&)>& onMessage = {}) {
    RunRecord record;
    PosixLauncher launcher;
    Tarn tarn(launcher);
    tarn.setEndProgram([&] { record.ended = true; });
    QObject::connect(tarn.Message, &QLineEdit::textChanged, [&](const QString& text) {
        record.events.push_back("message: " + text.toStdString());
        if (onMessage) onMessage(tarn, text);
    });

    Downloader::Options bounds;
    bounds.connectTimeoutSeconds = 5;
    bounds.lowSpeedSeconds = 5;
    UpdateRun run(tarn, launcher, {app, {server.hostAndPort(), server.caFile()}, bounds});
    tarn.setUpdateRun([&] {
        run.TimerUpdate_Timer();
        record.finished = true;
    });

    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!SFMSGBoxTarn::isLoaded()) return;
        auto& box = SFMSGBoxTarn::instance();
        if (!box.isVisible()) return;
        record.events.push_back("dialog: " + box.MessageTitle->text().toStdString() + " | " +
                                box.Message->text().toStdString());
        record.openerBeforeDialogClosed |= fileExists(programs.log("xdg-open"));
        QTest::mouseClick(box.bntAccept, Qt::LeftButton);
    });
    user.start();

    tarn.show();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (record.finished) loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(record.finished) << "the run did not return";
    return record;
}

const std::vector<std::string> kMasterSteps = {
    "message: Dowloading new Kelvo.exe",      "message: Dowloading new Log File",
    "message: Dowloading new DialerBase.mdb", "message: Dowloading new Master.MDB",
    "message: Migrating Master.MDB",          "message: Migrating Master.MDB, Done"};
const std::vector<std::string> kContactsSteps = {"message: Dowloading new Contacts.MDB",
                                                 "message: Migrating Contacts.MDB",
                                                 "message: Migrating Contacts.MDB, Done"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<std::string> firstSteps(std::size_t n) {
    return {kMasterSteps.begin(), kMasterSteps.begin() + static_cast<long>(n)};
}

bool hasField(const std::string& file, const std::string& table, const std::string& field) {
    auto db = dao::DBEngine::instance().Workspaces(0).OpenDatabase(file, false, false,
                                                                   dao::kClientConnect);
    auto rs = db.OpenRecordset(table);
    try {
        rs.Fields(field);
        return true;
    } catch (const dao::DaoError&) {
        return false;
    }
}

class UpdateRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (programs.folder() + ":" + m_path).c_str(), 1);
        test::serveNewRelease(server);
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }

    std::string file(const std::string& relative) const { return client.app.file(relative); }

    TestHttpsServer server;
    RecordingPrograms programs;
    ClientFolder client;
    std::string m_path;
};

TEST_F(UpdateRunTest, ASuccessfulRunReplacesEverythingAndOpensTheChangeLogAfterTheDialog) {
    const auto record = runUpdater(client.app.path(), server, programs);
    EXPECT_EQ(record.events, concat(concat(kMasterSteps, kContactsSteps),
                                    {"dialog: Message | Update Completed Successfully"}));
    EXPECT_TRUE(record.ended);
    EXPECT_FALSE(record.openerBeforeDialogClosed);
    EXPECT_EQ(programs.recorded("xdg-open", 5s), file("ChangeLog.txt") + "\n");
    EXPECT_EQ(programs.recorded("pkill", 5s),
              "-KILL -x -u " + std::to_string(getuid()) + " Kelvo.exe\n");

    EXPECT_EQ(readFile(file("Kelvo.exe")), "new executable");
    EXPECT_EQ(readFile(file("ChangeLog.txt")), "new change log");
    EXPECT_EQ(readFile(file("DialerBase.mdb")), "new dialer database");
    struct stat st {};
    ASSERT_EQ(::stat(file("Kelvo.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the executable keeps its permission bits";
    EXPECT_EQ(client.app.entries("tmp"), std::vector<std::string>{});
    EXPECT_FALSE(fileExists(file("MasterNew.MDB")));
    EXPECT_FALSE(fileExists(file("ContactsNew.MDB")));
    EXPECT_TRUE(hasField(file("Master.MDB"), "Account", "PhonebookInternalURL"));
    EXPECT_TRUE(hasField(file("Contacts.MDB"), "Contacts", "DialNumber"));
}

// The rows of the run's edge cases: what the server (or the folder) does,
// what the user sees, and what the folder holds afterwards.
struct RunCase {
    std::string name;
    std::function<void(TestHttpsServer&, ClientFolder&)> arrange;
    std::vector<std::string> events;
    bool ended;
    std::function<void(const ClientFolder&)> check;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

void unchangedClient(const ClientFolder& client) {
    EXPECT_EQ(readFile(client.app.file("Kelvo.exe")), "old executable");
    EXPECT_EQ(readFile(client.app.file("ChangeLog.txt")), "old change log");
    EXPECT_EQ(readFile(client.app.file("DialerBase.mdb")), "old dialer database");
    EXPECT_TRUE(hasField(client.app.file("Master.MDB"), "Account", "PhonebookURL"));
}

const RunCase kCases[] = {
    {"EveryRequestFails",
     [](TestHttpsServer& s, ClientFolder&) {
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
         EXPECT_EQ(readFile(c.app.file("tmp/Kelvo.exe")), "new executable");
     }},
    {"DialerDownloadFails",
     [](TestHttpsServer& s, ClientFolder&) {
         s.cutShort("/kelvo/DialerBase.mdb", "new dialer database", 5);
     },
     concat(firstSteps(3), {"dialog: Message | DialerBase.mdb, Server Error, Try Later"}), false,
     unchangedClient},
    {"ContactsAlreadyNew",
     [](TestHttpsServer&, ClientFolder& c) {
         std::filesystem::remove(c.app.file("Contacts.MDB"));
         test::makeDatabase(c.app.file("Contacts.MDB"), "contacts_new");
     },
     concat(kMasterSteps, {"dialog: Message | Update Completed Successfully"}), true,
     [](const ClientFolder& c) {
         EXPECT_EQ(readFile(c.app.file("Kelvo.exe")), "new executable");
         EXPECT_FALSE(fileExists(c.app.file("ContactsNew.MDB")));
     }},
    {"ContactsDownloadFails",
     [](TestHttpsServer& s, ClientFolder&) { s.respond("/kelvo/ContactsNew.MDB", 404); },
     concat(concat(kMasterSteps, {kContactsSteps[0]}),
            {"dialog: Message | Contacts.MDB, Server Error, Try Later"}),
     false,
     [](const ClientFolder& c) {
         unchangedClient(c);
         EXPECT_TRUE(hasField(c.app.file("Contacts.MDB"), "Contacts", "Prefix"));
         EXPECT_EQ(readFile(c.app.file("tmp/Kelvo.exe")), "new executable");
         EXPECT_EQ(readFile(c.app.file("tmp/ChangeLog.txt")), "new change log");
     }},
    {"MasterCannotBeMigrated",
     [](TestHttpsServer&, ClientFolder& c) {
         test::writeFile(c.app.file("Master.MDB"), std::string(4096, 'x'));
     },
     concat(kMasterSteps, {"dialog: Message | Master.MDB, Migration Error, Try Later"}), false,
     [](const ClientFolder& c) {
         EXPECT_EQ(readFile(c.app.file("Master.MDB")), std::string(4096, 'x'));
         EXPECT_TRUE(fileExists(c.app.file("MasterNew.MDB")));
         EXPECT_EQ(readFile(c.app.file("Kelvo.exe")), "old executable");
     }},
    {"ExecutableCannotBeInstalled",
     [](TestHttpsServer&, ClientFolder& c) {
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
         EXPECT_EQ(readFile(c.app.file("tmp/Kelvo.exe")), "new executable");
     }},
};

class UpdateRunCases : public UpdateRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(UpdateRunCases, StopsWhereItMustAndSaysSo) {
    const RunCase& c = GetParam();
    c.arrange(server, client);
    const auto record = runUpdater(client.app.path(), server, programs);
    EXPECT_EQ(record.events, c.events);
    EXPECT_EQ(record.ended, c.ended);
    c.check(client);
    if (!c.ended) {
        EXPECT_EQ(programs.recorded("xdg-open", 300ms), "") << "no change log after a failure";
    }
}

INSTANTIATE_TEST_SUITE_P(Run, UpdateRunCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunCase>& row) {
                             return row.param.name;
                         });

TEST_F(UpdateRunTest, ClosePressedDuringAYieldStopsTheRunAtOnce) {
    const auto record =
        runUpdater(client.app.path(), server, programs, [](Tarn& window, const QString& text) {
            if (text == "Dowloading new Log File") {
                // Pressed while the run yields after this message.
                QTimer::singleShot(0, window.bntClose, [&window] {
                    QTest::mouseClick(window.bntClose, Qt::LeftButton);
                });
            }
        });
    EXPECT_EQ(record.events, firstSteps(2));
    EXPECT_TRUE(record.ended);
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/kelvo/Kelvo.exe"});
    EXPECT_EQ(readFile(file("Kelvo.exe")), "old executable");
}

TEST_F(UpdateRunTest, ClosePressedDuringATransferAbortsItAndLeavesNoPartialFile) {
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
    EXPECT_EQ(client.app.entries("tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvo
