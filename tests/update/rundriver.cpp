/*
 * Drives the update run through a real Tarn window and records what a user would see in a
 * RunRecord: each change of the message line and each dialog, in order. The first runUpdater
 * overload only packs the test server's address, CA file and keys into a ServerConfig for the
 * second. The second wires the window's end-program and update-run hooks, uses a 20 ms timer that
 * clicks Accept on any visible SFMSGBoxTarn, and spins a local event loop until the run returns or
 * 60 seconds pass. The remaining helpers build expected event lists and check a client folder
 * after a run.
 */
#include "tests/update/rundriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <filesystem>

#include "migration/dao/daoerror.h"
#include "migration/dao/schemafile.h"
#include "ui/flatbutton.h"
#include "ui/flattextbox.h"
#include "ui/sfmsgboxtarn.h"
#include "ui/tarn.h"
#include "update/launcher.h"
#include "update/updatelog.h"
#include "update/updaterun.h"

namespace kelvo::test {

using namespace std::chrono_literals;

RunRecord runUpdater(const std::string& app, const TestHttpsServer& server,
                     const RecordingPrograms& programs,
                     const std::function<void(Tarn&, const QString&)>& onMessage,
                     const std::string& publicKeys) {
    return runUpdater(app, ServerConfig{server.hostAndPort(), server.caFile(), publicKeys},
                      programs, onMessage);
}

RunRecord runUpdater(const std::string& app, const ServerConfig& server,
                     const RecordingPrograms& programs,
                     const std::function<void(Tarn&, const QString&)>& onMessage) {
    RunRecord record;
    PosixLauncher launcher;
    Tarn tarn(launcher);
    // ended becomes true only if the run asks to end the program; refusal tests expect it to stay
    // false.
    tarn.setEndProgram([&] { record.ended = true; });
    QObject::connect(tarn.Message, &QLineEdit::textChanged, [&](const QString& text) {
        record.events.push_back("message: " + text.toStdString());
        // onMessage runs after the event is recorded, so a handler that reacts to a message
        // already finds it in events.
        if (onMessage) onMessage(tarn, text);
    });

    // Short connect and low-speed bounds make a stalled transfer against the local server fail
    // within seconds.
    Downloader::Options bounds;
    bounds.connectTimeoutSeconds = 5;
    bounds.lowSpeedSeconds = 5;
    UpdateLog log(std::filesystem::path(app) / UpdateLog::kFileName);
    UpdateRun run(tarn, launcher, log, {app, server, bounds});
    // The run starts only when the window calls this hook; finished is set once TimerUpdate_Timer
    // returns, which is what the poll timer waits for.
    tarn.setUpdateRun([&] {
        run.TimerUpdate_Timer();
        record.finished = true;
    });

    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<SFMSGBoxTarn*>(QApplication::activeModalWidget());
        // Only a visible SFMSGBoxTarn counts; any other modal widget, or a box not yet shown, is
        // left for a later tick.
        if (box == nullptr || !box->isVisible()) return;
        record.events.push_back("dialog: " + box->MessageTitle->text().toStdString() + " | " +
                                box->Message->text().toStdString());
        // Notes whether xdg-open had already written its log when the dialog appeared, before
        // Accept closes it; the |= keeps it true once seen.
        record.openerBeforeDialogClosed |= fileExists(programs.log("xdg-open"));
        QTest::mouseClick(box->bntAccept, Qt::LeftButton);
    });
    user.start();

    tarn.show();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (record.finished) loop.quit();
    });
    poll.start(10);
    // This single shot ends the loop if the run never returns; the expectation below then fails,
    // but the partial record is still returned.
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(record.finished) << "the run did not return";
    return record;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<std::string> firstSteps(std::size_t n) {
    // n must not exceed kMasterSteps' six entries; firstSteps(4) gives the four download messages.
    return {kMasterSteps.begin(), kMasterSteps.begin() + static_cast<long>(n)};
}

bool hasField(const std::string& file, const std::string& table, const std::string& field) {
    // Field lookup is used as a schema probe: Fields throws DaoError for an unknown name, which
    // becomes false.
    auto db = dao::openClientDatabase(file);
    auto rs = db.OpenRecordset(table);
    try {
        rs.Fields(field);
        return true;
    } catch (const dao::DaoError&) {
        return false;
    }
}

void unchangedClient(const ClientFolder& client) {
    EXPECT_EQ(readFile(client.app.file("Kelvo.exe")), "old executable");
    EXPECT_EQ(readFile(client.app.file("ChangeLog.txt")), "old change log");
    EXPECT_EQ(readFile(client.app.file("DialerBase.mdb")), "old dialer database");
    // Master.MDB is checked by schema rather than bytes: its Account table still has the old
    // PhonebookURL field.
    EXPECT_TRUE(hasField(client.app.file("Master.MDB"), "Account", "PhonebookURL"));
}

// A run that stops before its commit phase takes back the room it used.
void noRunFilesLeft(const std::string& app) {
    // tmp is the staging folder ClientFolder creates; it must be empty, and the new databases and
    // their -journal files must be gone.
    EXPECT_TRUE(std::filesystem::is_empty(app + "/tmp")) << "staged files left";
    for (const char* name :
         {"MasterNew.MDB", "MasterNew.MDB-journal", "ContactsNew.MDB", "ContactsNew.MDB-journal"}) {
        EXPECT_FALSE(fileExists(app + "/" + name)) << name;
    }
}
void noRunFilesLeft(const ClientFolder& client) { noRunFilesLeft(client.app.path()); }

}  // namespace kelvo::test
