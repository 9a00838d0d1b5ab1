// kelvo-update: shows the progress window; its timer starts the update run,
// which does the updater's whole job without any input from the user. What
// it does and why it stops goes to kelvo-update.log in its folder.
#include <sys/wait.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/qtplatform.h"
#include "ui/startupwarmup.h"
#include "ui/tarn.h"
#include "update/buildconfig.h"
#include "update/folderlock.h"
#include "update/launcher.h"
#include "update/updatelog.h"
#include "update/updaterun.h"

namespace {

std::string commandText(const kelvo::ProcessCommand& command) {
    std::string text = command.program;
    for (const auto& argument : command.arguments) text += " " + argument;
    return text;
}

// How a started program ended, from the thread that reaps it; the log is
// shared with that thread, which may outlive main's objects.
kelvo::PosixLauncher::Observer logStarts(std::shared_ptr<kelvo::UpdateLog> log) {
    return [log](const kelvo::ProcessCommand& command, int status, int spawnError) {
        if (status == -1) {
            log->warn(commandText(command) +
                      " could not be started: " + std::generic_category().message(spawnError));
        } else if (WIFEXITED(status)) {
            log->info(commandText(command) + " exited with status " +
                      std::to_string(WEXITSTATUS(status)));
        } else if (WIFSIGNALED(status)) {
            log->info(commandText(command) + " ended by signal " +
                      std::to_string(WTERMSIG(status)));
        }
    };
}

// The log's first line of every run, the refused ones' too.
std::string startedLine(const std::filesystem::path& appFolder, const kelvo::ServerConfig& server) {
    return "kelvo-update " + kelvo::buildIdentifier() + " started in " + appFolder.string() +
           ", update server " + server.host;
}

// A copy that the folder lock refused says why it ends, in the log and on
// stderr. It only appends: the log belongs to the running copy, which may
// have just begun it.
int refuseSecondCopy(const std::filesystem::path& appFolder, const kelvo::ServerConfig& server,
                     const kelvo::FolderLock& lock) {
    kelvo::UpdateLog log(appFolder / kelvo::UpdateLog::kFileName, kelvo::UpdateLog::kNeverRotate);
    log.info(startedLine(appFolder, server));
    const std::string why = lock.error() == std::errc::operation_would_block
                                ? "another copy is already updating this folder"
                                : lock.error().message();
    log.error("no lock on the application folder: " + why + "; this copy ends");
    std::fprintf(stderr, "kelvo-update: %s: %s\n", appFolder.c_str(), why.c_str());
    return 1;
}

// The arguments for QApplication: the program's own, with the platform that
// the window system's environment calls for (ui/qtplatform.h) right after
// the program name. An argument rather than QT_QPA_PLATFORM, so that the
// programs the run starts inherit the environment as it was.
std::vector<std::string> qtArguments(int argc, char* argv[]) {
    std::vector<std::string> arguments;
    arguments.emplace_back(argc > 0 ? argv[0] : "kelvo-update");
    if (const auto platform =
            kelvo::chooseQtPlatform(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                                    std::getenv("QT_QPA_PLATFORM"))) {
        arguments.emplace_back("-platform");
        arguments.emplace_back(*platform);
    }
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto appFolder = kelvo::applicationFolder();
    const auto server = kelvo::buildServerConfig();

    // One run at a time per application folder: a second copy would
    // download over the files the first one is migrating. It shows nothing.
    const kelvo::FolderLock lock(appFolder);
    if (!lock.held()) return refuseSecondCopy(appFolder, server, lock);

    // QApplication keeps referring to the count and the strings.
    auto qtArgumentStrings = qtArguments(argc, argv);
    std::vector<char*> qtArgv;
    for (auto& argument : qtArgumentStrings) qtArgv.push_back(argument.data());
    int qtArgc = static_cast<int>(qtArgv.size());
    qtArgv.push_back(nullptr);
    QApplication app(qtArgc, qtArgv.data());
    // The session bus connects while the window is built (ui/startupwarmup.h).
    std::jthread sessionBus = kelvo::connectSessionBusAhead();
    kelvo::PosixLauncher launcher;
    kelvo::Tarn tarn(launcher);
    tarn.show();

    // Nothing below is needed to show the window, so none of it delays it:
    // the log is opened (and rotated) only now. Its first line is still the
    // run's first, as nothing has been logged yet, and the run, the launcher
    // and the window's log are all in place before the event loop delivers
    // the first event or timer tick.
    auto log = std::make_shared<kelvo::UpdateLog>(appFolder / kelvo::UpdateLog::kFileName,
                                                  kelvo::UpdateLog::kRotateBytes);
    log->info(startedLine(appFolder, server));
    launcher.setObserver(logStarts(log));
    tarn.setWindowLog([log](const std::string& line) { log->info(line); });
    kelvo::UpdateRun run(tarn, launcher, *log, {appFolder, server, {}});
    tarn.setUpdateRun([&run] { run.TimerUpdate_Timer(); });
    const int status = app.exec();
    log->info("the program ended");
    return status;
}
