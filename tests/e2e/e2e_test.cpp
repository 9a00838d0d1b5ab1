// The real kelvo-update binary, built for a local test server, does its whole
// job in a real window under Xvfb: it ends the running client, replaces the
// files, migrates the databases, shows its dialog (closed here by clicking
// Accept with xdotool) and opens the change log.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "migration/dbengine.h"
#include "tests/update/runfixture.h"

extern char** environ;

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A child process started with the given environment additions; killed and
// reaped when the object goes away, unless it was waited for.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
          const std::string& folder = {}) {
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    // The wait status once the child ended within `timeout`, or -1.
    int wait(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

  private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

std::string output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

std::vector<std::string> visibleForms(const std::string& display) {
    std::vector<std::string> ids;
    const std::string out =
        output("DISPLAY=" + display + " xdotool search --onlyvisible --name '^Form1$' 2>/dev/null");
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find('\n', start);
        ids.push_back(out.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return ids;
}

TEST(EndToEnd, TheUpdaterDoesItsWholeJobInARealWindow) {
    // The update server, whose CA the binary was built to trust.
    test::TestHttpsServer server(test::TestHttpsServer::Certificate::Trusted, KELVO_E2E_PORT);
    std::filesystem::copy_file(server.caFile(), KELVO_E2E_CA,
                               std::filesystem::copy_options::overwrite_existing);
    test::serveNewRelease(server);
    server.serve("/kelvo/Kelvo.exe", readFile(KELVO_FAKE_NEW));

    // The old client's folder, with the updater in it and the client running.
    test::ClientFolder client;
    const auto& app = client.app;
    std::filesystem::copy_file(KELVO_FAKE_OLD, app.file("Kelvo.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(app.file("Kelvo.exe").c_str(), 0755);
    std::filesystem::copy_file(KELVO_UPDATER, app.file("kelvo-update"));
    Child running({app.file("Kelvo.exe")}, {}, app.path());
    ASSERT_GT(running.pid(), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(readFile("/proc/" + std::to_string(running.pid()) + "/comm"), "Kelvo.exe\n");

    // A display, and a recording stand-in for the desktop's opener.
    TempDir bin("kelvo-e2e-bin");
    writeFile(bin.file("xdg-open"),
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + bin.file("opened") + "'\n");
    ::chmod(bin.file("xdg-open").c_str(), 0755);
    int n = 120;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        ++n;
    }
    std::string display = ":";
    display += std::to_string(n);
    Child xvfb({"Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    for (int i = 0;
         i < 100 &&
         output("DISPLAY=" + display + " xdotool getdisplaygeometry 2>/dev/null").empty();
         ++i) {
        std::this_thread::sleep_for(50ms);
    }

    const char* path = getenv("PATH");
    Child updater({app.file("kelvo-update")},
                  {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                   "PATH=" + bin.path() + ":" + (path ? path : "/usr/bin:/bin")},
                  app.path());
    ASSERT_GT(updater.pid(), 0);

    // The user waits for the dialog over the progress window and accepts it.
    std::vector<std::string> forms;
    for (int i = 0; i < 600 && forms.size() < 2; ++i) {
        std::this_thread::sleep_for(50ms);
        forms = visibleForms(display);
    }
    ASSERT_EQ(forms.size(), 2u) << "the progress window and the dialog";
    std::this_thread::sleep_for(300ms);
    // The dialog is the taller of the two (2175 twips, 145 px); Accept sits
    // at 1200,1680 twips (80,112 px) and is 119 x 27 px.
    std::string dialog = forms.back();
    for (const auto& form : forms) {
        const std::string geometry =
            output("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + form);
        if (geometry.find("HEIGHT=145\n") != std::string::npos) dialog = form;
    }
    output("DISPLAY=" + display + " xdotool mousemove --window " + dialog + " 139 125 click 1");

    const int status = updater.wait(30s);
    ASSERT_NE(status, -1) << "the updater did not end after the dialog was accepted";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const int clientStatus = running.wait(5s);
    ASSERT_NE(clientStatus, -1) << "the old client is still running";
    EXPECT_TRUE(WIFSIGNALED(clientStatus) && WTERMSIG(clientStatus) == SIGKILL);

    EXPECT_TRUE(readFile(app.file("Kelvo.exe")) == readFile(KELVO_FAKE_NEW));
    EXPECT_EQ(
        std::filesystem::status(app.file("Kelvo.exe")).permissions() & std::filesystem::perms::mask,
        std::filesystem::perms(0755));
    EXPECT_EQ(readFile(app.file("ChangeLog.txt")), "new change log");
    EXPECT_EQ(readFile(app.file("DialerBase.mdb")), "new dialer database");
    auto master = dao::DBEngine::instance().Workspaces(0).OpenDatabase(
        app.file("Master.MDB"), false, false, dao::kClientConnect);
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
}

}  // namespace
}  // namespace kelvo
