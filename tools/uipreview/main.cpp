// uipreview: the progress window at the top left of the screen with a message
// and some progress, and over it the message box dialog, shown modally as the
// update run shows it. Closing the dialog leaves the progress window; its
// close box ends the program. Nothing is downloaded, started or changed.
#include <QApplication>
#include <QTimer>

#include "ui/tarn.h"
#include "update/launcher.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kelvo::PosixLauncher launcher;
    kelvo::Tarn tarn(launcher);
    tarn.setMessage("Migrating Master.MDB, Done");
    tarn.DownloadProgress("60");
    tarn.show();
    tarn.move(20, 20);
    tarn.disableTimer();

    QTimer::singleShot(300, [&tarn] { tarn.showDialog("Update Completed Successfully"); });
    return app.exec();
}
