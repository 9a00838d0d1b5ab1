#pragma once
// Two pieces of Qt's own start-up work that otherwise run on the main thread
// in the middle of building the progress window, before it can be mapped,
// begun earlier on threads of their own so that they overlap with what the
// main thread does meanwhile:
//
//  - loading the font configuration: fontconfig reads and parses its
//    configuration files when the first widget lays out text (the message
//    line does so as it is made), some milliseconds. It can start before
//    QApplication, beside the loading of the platform plugin and the
//    connection to the window system, and Qt's own FcInit then finds it
//    loaded;
//  - connecting to the session bus: the accessibility bridge connects when
//    the first widget reports a change (the message line turning
//    read-only), and waits for the connection. It can start as soon as
//    QApplication exists; Qt shares one session bus connection per process,
//    so the bridge then gets the one made here, or waits less for it.
//
// Each returns the thread doing it; the work ends by itself, and joining
// waits for it. Where no thread can be started, the returned thread is empty
// and Qt does the work itself, as it would anyway. Nothing here throws.
#include <thread>

namespace kelvo {

// Any time before the first text is laid out; joining before the window is
// built keeps Qt from loading a second configuration beside this one.
std::jthread loadFontConfigurationAhead() noexcept;

// Only once QApplication exists: Qt warns of a bus connection made before
// it, and nothing is started then. The thread must be joined before
// QApplication goes.
std::jthread connectSessionBusAhead() noexcept;

}  // namespace kelvo
