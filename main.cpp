// kelvo-update: shows the progress window; its timer starts the update run,
// which does the updater's whole job without any input from the user.
#include <QApplication>
#include <cstdio>

#include "ui/tarn.h"
#include "update/buildconfig.h"
#include "update/fileinstall.h"
#include "update/folderlock.h"
#include "update/launcher.h"
#include "update/updaterun.h"

int main(int argc, char* argv[]) {
    // One run at a time per application folder: a second copy would
    // download over the files the first one is migrating. It shows nothing.
    const auto appFolder = kelvo::applicationFolder();
    const kelvo::FolderLock lock(appFolder);
    if (!lock.held()) {
        std::fprintf(stderr, "kelvo-update: %s: %s\n", appFolder.c_str(),
                     lock.error() == std::errc::operation_would_block
                         ? "another copy is already updating this folder"
                         : lock.error().message().c_str());
        return 1;
    }

    QApplication app(argc, argv);
    kelvo::PosixLauncher launcher;
    kelvo::Tarn tarn(launcher);
    kelvo::UpdateRun run(tarn, launcher, {appFolder, kelvo::buildServerConfig(), {}});
    tarn.setUpdateRun([&run] { run.TimerUpdate_Timer(); });
    tarn.show();
    return app.exec();
}
