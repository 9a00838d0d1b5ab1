// kelvo-update: shows the progress window; its timer starts the update run.
#include <QApplication>

#include "ui/tarn.h"
#include "update/launcher.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kelvo::PosixLauncher launcher;
    kelvo::Tarn tarn(launcher);
    tarn.show();
    return app.exec();
}
