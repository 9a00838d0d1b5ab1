// kelvo-update: shows the progress window; its timer starts the update run,
// which does the updater's whole job without any input from the user. What
// it does and why it stops goes to kelvo-update.log in its folder.
#include <sys/wait.h>

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "ui/tarn.h"
#include "update/buildconfig.h"
#include "update/fileinstall.h"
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

}  // namespace

int main(int argc, char* argv[]) {
    const auto appFolder = kelvo::applicationFolder();
    const auto server = kelvo::buildServerConfig();

    // One run at a time per application folder: a second copy would
    // download over the files the first one is migrating. It shows nothing.
    const kelvo::FolderLock lock(appFolder);
    // A refused copy still says why it ended, but must not rotate the log
    // the running copy has just begun.
    auto log = std::make_shared<kelvo::UpdateLog>(
        appFolder / kelvo::UpdateLog::kFileName,
        lock.held() ? kelvo::UpdateLog::kRotateBytes : kelvo::UpdateLog::kNeverRotate);
    log->info("kelvo-update " + kelvo::buildIdentifier() + " started in " + appFolder.string() +
              ", update server " + server.host);
    if (!lock.held()) {
        const std::string why = lock.error() == std::errc::operation_would_block
                                    ? "another copy is already updating this folder"
                                    : lock.error().message();
        log->error("no lock on the application folder: " + why + "; this copy ends");
        std::fprintf(stderr, "kelvo-update: %s: %s\n", appFolder.c_str(), why.c_str());
        return 1;
    }

    QApplication app(argc, argv);
    kelvo::PosixLauncher launcher;
    launcher.setObserver(logStarts(log));
    kelvo::Tarn tarn(launcher);
    kelvo::UpdateRun run(tarn, launcher, *log, {appFolder, server, {}});
    tarn.setUpdateRun([&run] { run.TimerUpdate_Timer(); });
    tarn.show();
    const int status = app.exec();
    log->info("the program ended");
    return status;
}
