// kelvo-update: shows the progress window; its timer starts the update run,
// which does the updater's whole job without any input from the user.
#include <QApplication>

#include "ui/tarn.h"
#include "update/buildconfig.h"
#include "update/fileinstall.h"
#include "update/launcher.h"
#include "update/updaterun.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kelvo::PosixLauncher launcher;
    kelvo::Tarn tarn(launcher);
    kelvo::UpdateRun run(tarn, launcher,
                         {kelvo::applicationFolder(), kelvo::buildServerConfig(), {}});
    tarn.setUpdateRun([&run] { run.TimerUpdate_Timer(); });
    tarn.show();
    return app.exec();
}
