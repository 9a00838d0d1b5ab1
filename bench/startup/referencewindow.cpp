// The second reference for the start-up benchmark: the progress window
// itself, built by the same code as in kelvo-update (same widgets, fonts,
// sizes, colours and icon), shown by a program that does nothing else: no
// folder lock, no log, no update run, no platform choice. What kelvo-update
// needs beyond this program before its window appears is what the program
// around the window costs.
//
// The window's timer still ticks, but with no update run set a tick does
// nothing; the launcher is never asked for anything (only the maintenance
// operation RegisterFile would use it).
#include <QApplication>

#include "ui/tarn.h"
#include "update/launcher.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kelvo::PosixLauncher launcher;
    kelvo::Tarn window(launcher);
    window.show();
    return app.exec();
}
