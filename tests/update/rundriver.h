#pragma once
// Drives the update run through the real progress window and dialog
// (offscreen), as a user sees it: the messages of the message line and the
// dialogs in order, Accept pressed on every dialog. Shared by the run tests,
// with what they check the client folder by afterwards.
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "tests/update/runfixture.h"
#include "update/buildconfig.h"

namespace kelvo {
class Tarn;
}

namespace kelvo::test {

struct RunRecord {
    std::vector<std::string> events;  // "message: ..." and "dialog: <title> | <text>"
    bool ended = false;               // the run ended the program
    bool finished = false;            // TimerUpdate_Timer returned
    bool openerBeforeDialogClosed = false;
};

// Runs the updater on `app` against `server` (with its release keys, if
// any) and records what the user sees. `onMessage` may act on the window
// when a message appears (press Close, say).
RunRecord runUpdater(const std::string& app, const ServerConfig& server,
                     const RecordingPrograms& programs,
                     const std::function<void(Tarn&, const QString&)>& onMessage = {});
// The same against the test server, as a build with `publicKeys` (empty: an
// unsigned build).
RunRecord runUpdater(const std::string& app, const TestHttpsServer& server,
                     const RecordingPrograms& programs,
                     const std::function<void(Tarn&, const QString&)>& onMessage = {},
                     const std::string& publicKeys = {});

// The messages of a run that migrates Master.MDB, and then Contacts.MDB
// (inline: the run tests' tables are built from them at start-up).
inline const std::vector<std::string> kMasterSteps = {
    "message: Dowloading new Kelvo.exe",      "message: Dowloading new Log File",
    "message: Dowloading new DialerBase.mdb", "message: Dowloading new Master.MDB",
    "message: Migrating Master.MDB",          "message: Migrating Master.MDB, Done"};
inline const std::vector<std::string> kContactsSteps = {"message: Dowloading new Contacts.MDB",
                                                        "message: Migrating Contacts.MDB",
                                                        "message: Migrating Contacts.MDB, Done"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);
// The first n of kMasterSteps.
std::vector<std::string> firstSteps(std::size_t n);

bool hasField(const std::string& file, const std::string& table, const std::string& field);

// The old client's files are all still there as they were (ClientFolder).
void unchangedClient(const ClientFolder& client);
// A run that stops before its commit phase takes back the room it used.
void noRunFilesLeft(const std::string& app);
void noRunFilesLeft(const ClientFolder& client);

}  // namespace kelvo::test
