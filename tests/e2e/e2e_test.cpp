// The real kelvo-update binary, built for a local test server, does its whole
// job in a real window under Xvfb: it ends the running client, replaces the
// files, migrates the databases, shows its dialog (closed here by clicking
// Accept with xdotool) and opens the change log. So does its build that pins
// release keys, against a signed release, and records the release.
//
// The binary was built for 127.0.0.1:KELVO_E2E_PORT; the test serves there
// in a network of its own, so that neither another program on that port nor
// another checkout's tests get in its way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "migration/dao/schemafile.h"
#include "tests/support/child.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/releasesigner.h"
#include "tests/support/xvfbdisplay.h"
#include "tests/update/runfixture.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

[[maybe_unused]] ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new test::PrivateNetworkEnvironment(KELVO_E2E_PORT));

// "0640": a file's permission bits as chmod takes them.
std::string modeOf(const std::string& path) {
    const auto bits = std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits));
    return text;
}

class EndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(EndToEnd, TheUpdaterDoesItsWholeJobInARealWindow) {
    const bool signedRelease = GetParam();
    // The update server, whose CA the binary was built to trust.
    test::TestHttpsServer server(test::TestHttpsServer::Certificate::Trusted, KELVO_E2E_PORT);
    std::filesystem::copy_file(server.caFile(), signedRelease ? KELVO_SIGNEDE2E_CA : KELVO_E2E_CA,
                               std::filesystem::copy_options::overwrite_existing);
    auto files = test::newReleaseFiles();
    files.front().second = readFile(KELVO_FAKE_NEW);
    if (signedRelease) {
        test::serveSignedRelease(server, files, 3, test::releaseKey2());
    } else {
        test::serveFiles(server, files);
    }

    // The old client's folder, with the updater in it and the client running.
    test::ClientFolder client;
    const auto& app = client.app;
    std::filesystem::copy_file(KELVO_FAKE_OLD, app.file("Kelvo.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    // Modes other than those the updater gives files that had no old one
    // (0755 the executable, 0600 a database): the replaced files must keep
    // these.
    ::chmod(app.file("Kelvo.exe").c_str(), 0750);
    ::chmod(app.file("Master.MDB").c_str(), 0640);
    ::chmod(app.file("Contacts.MDB").c_str(), 0660);
    std::filesystem::copy_file(signedRelease ? KELVO_SIGNEDE2E_UPDATER : KELVO_UPDATER,
                               app.file("kelvo-update"));
    test::Child running({app.file("Kelvo.exe")}, {{}, app.path(), {}});
    ASSERT_GT(running.pid(), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(readFile("/proc/" + std::to_string(running.pid()) + "/comm"), "Kelvo.exe\n");

    // A display, and a recording stand-in for the desktop's opener.
    TempDir bin("kelvo-e2e-bin");
    writeFile(bin.file("xdg-open"),
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + bin.file("opened") + "'\n");
    ::chmod(bin.file("xdg-open").c_str(), 0755);
    const test::XvfbDisplay display;

    const char* path = getenv("PATH");
    test::Child updater({app.file("kelvo-update")},
                        {{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb",
                          "PATH=" + bin.path() + ":" + (path ? path : "/usr/bin:/bin")},
                         app.path(),
                         {}});
    ASSERT_GT(updater.pid(), 0);

    // The user waits for the dialog over the progress window and accepts it.
    std::optional<std::string> dialog;
    for (int i = 0; i < 600 && !dialog; ++i) {
        std::this_thread::sleep_for(50ms);
        dialog = display.dialog(updater.pid());
    }
    ASSERT_TRUE(dialog) << "the progress window and the dialog";
    std::this_thread::sleep_for(300ms);
    display.clickAccept(*dialog);

    const auto status = updater.wait(30s);
    ASSERT_TRUE(status) << "the updater did not end after the dialog was accepted";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << test::describeStatus(*status);

    const auto clientStatus = running.wait(5s);
    ASSERT_TRUE(clientStatus) << "the old client is still running";
    EXPECT_TRUE(WIFSIGNALED(*clientStatus) && WTERMSIG(*clientStatus) == SIGKILL);

    EXPECT_TRUE(readFile(app.file("Kelvo.exe")) == readFile(KELVO_FAKE_NEW));
    EXPECT_EQ(modeOf(app.file("Kelvo.exe")), "0750") << "the executable keeps the old file's mode";
    EXPECT_EQ(modeOf(app.file("Master.MDB")), "0640")
        << "the swapped database keeps the old file's mode";
    EXPECT_EQ(modeOf(app.file("Contacts.MDB")), "0660")
        << "the swapped database keeps the old file's mode";
    EXPECT_EQ(readFile(app.file("ChangeLog.txt")), "new change log");
    EXPECT_EQ(readFile(app.file("DialerBase.mdb")), "new dialer database");
    auto master = dao::openClientDatabase(app.file("Master.MDB"));
    auto accounts = master.OpenRecordset("Account");
    ASSERT_EQ(accounts.RecordCount(), 1);
    accounts.MoveFirst();
    EXPECT_EQ(accounts.Fields("PhonebookInternalURL").Value(),
              dao::Variant("https://pb.example/alice"));

    std::string opened;
    for (int i = 0; i < 100 && !test::fileExists(bin.file("opened")); ++i)
        std::this_thread::sleep_for(50ms);
    if (test::fileExists(bin.file("opened"))) opened = readFile(bin.file("opened"));
    EXPECT_EQ(opened, app.file("ChangeLog.txt") + "\n");

    // The log of the whole run, from the start to the program's end.
    const std::string log = readFile(app.file("kelvo-update.log"));
    for (const std::string& expected : std::vector<std::string>{
             " info kelvo-update ", "started in " + app.path() + ", update server 127.0.0.1:",
             " info pkill -KILL -x -u " + std::to_string(getuid()) +
                 " Kelvo.exe exited with status 0",
             " info commit: installing Kelvo.exe from tmp/Kelvo.exe: done",
             " info the run succeeded", " info the program ended"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
    }
    if (signedRelease) {
        EXPECT_NE(log.find(" info release manifest: release 3, "), std::string::npos) << log;
        EXPECT_EQ(readFile(app.file("kelvo-release")), "release 3\n");
    } else {
        EXPECT_EQ(log.find("release manifest"), std::string::npos) << log;
        EXPECT_FALSE(test::fileExists(app.file("kelvo-release")));
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, EndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& build) {
                             return build.param ? "Signed" : "Unsigned";
                         });

}  // namespace
}  // namespace kelvo
