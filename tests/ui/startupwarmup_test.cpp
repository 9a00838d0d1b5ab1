// The start-up work begun ahead of Qt (ui/startupwarmup.h): the session bus,
// once QApplication exists. Each test runs in a process of its own (ctest),
// so each starts without a QApplication.
#include "ui/startupwarmup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <cstdlib>
#include <memory>
#include <thread>

namespace kelvo {
namespace {

std::unique_ptr<QApplication> startApplication() {
    static int argc = 1;
    static char name[] = "startupwarmup_test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

TEST(StartupWarmUp, NoBusConnectionIsBegunBeforeQApplication) {
    // Qt would make it, warn that it came before the application, and keep it.
    const std::jthread connecting = connectSessionBusAhead();
    EXPECT_FALSE(connecting.joinable());
}

TEST(StartupWarmUp, TheMainThreadGetsTheSessionBusConnectionBegunAhead) {
    const auto app = startApplication();
    std::jthread connecting = connectSessionBusAhead();
    ASSERT_TRUE(connecting.joinable());
    // Ends whether or not there is a session bus to connect to.
    connecting.join();

    // The session bus under Qt's one shared name, as the accessibility
    // bridge asks for it: the thread made it (connected or not), so this
    // finds it made.
    EXPECT_EQ(QDBusConnection::sessionBus().name(), "qt_default_session_bus");
}

}  // namespace
}  // namespace kelvo
