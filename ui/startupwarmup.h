#pragma once
// A piece of Qt's own start-up work that otherwise runs on the main thread
// in the middle of building the progress window, before it can be mapped,
// begun earlier on a thread of its own so that it overlaps with building the
// window:
//
//  - connecting to the session bus: the accessibility bridge connects when
//    the first widget reports a change (the message line turning
//    read-only), and waits for the connection. It can start as soon as
//    QApplication exists; Qt shares one session bus connection per process,
//    so the bridge then gets the one made here, or waits less for it.
//
// Loading the font configuration ahead as well would race with QApplication,
// which sets the locale and the environment that fontconfig reads.
//
// Returns the thread doing it; the work ends by itself, and joining waits
// for it. Where no thread can be started, the returned thread is empty
// and Qt does the work itself, as it would anyway. Nothing here throws.
#include <thread>

namespace kelvo {

// Only once QApplication exists: Qt warns of a bus connection made before
// it, and nothing is started then. The thread must be joined before
// QApplication goes.
std::jthread connectSessionBusAhead() noexcept;

}  // namespace kelvo
