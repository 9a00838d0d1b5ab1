// The real kelvo-update binary, built for a local test server, under a real
// Wayland compositor: weston on its headless backend, with a test seat that
// moves and presses its pointer (tests/support/westondisplay.h). With Wayland
// alone the program runs on Qt's wayland platform, where the compositor
// places its windows: a press on a title strip asks the compositor to move
// the window, which then follows the pointer. Beside an X server (Xvfb, as
// XWayland provides one) it runs on xcb and drags its windows itself, as
// under X11 alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/westondisplay.h"
#include "tests/support/windowgeometry.h"
#include "tests/support/xvfbdisplay.h"
#include "tests/update/runfixture.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using Point = test::WestonDisplay::Point;

// The windows' sizes and their buttons, as the other tests and the scripts
// press them.
using test::windowgeometry::kDialogHeight;
using test::windowgeometry::kProgressHeight;
constexpr int kWidth = test::windowgeometry::kWindowWidth;
// Points on them, relative to their top-left corners: the drag surfaces
// (title strip, background) and the buttons.
constexpr Point kProgressStrip{20, 10};
constexpr Point kProgressBackground{100, 33};
constexpr Point kProgressCloseBox{test::windowgeometry::kCloseX, test::windowgeometry::kCloseY};
constexpr Point kDialogStrip{30, 12};
constexpr Point kDialogBackground{20, 105};
constexpr Point kDialogAccept{test::windowgeometry::kAcceptX, test::windowgeometry::kAcceptY};

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }

// The updater copy was built for 127.0.0.1:KELVO_WAYLAND_PORT; in a network
// of its own, the test program is the only one there.
[[maybe_unused]] ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new test::PrivateNetworkEnvironment(KELVO_WAYLAND_PORT));

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Where a drag takes the pointer: 40 across and 25 down or up, towards the
// middle of the output, so that the window's buttons stay on it wherever the
// compositor first put the window.
Point dragTowardsTheMiddle(Point corner) {
    const Point middle{test::WestonDisplay::kOutputSize.x / 2,
                       test::WestonDisplay::kOutputSize.y / 2};
    return {corner.x < middle.x ? 40 : -40, corner.y < middle.y ? 25 : -25};
}

class WaylandRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The window system's environment is each test's own.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        std::filesystem::copy_file(server.caFile(), KELVO_WAYLAND_CA,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(KELVO_UPDATER, app().file("kelvo-update"));
    }

    const test::TempDir& app() const { return client.app; }

    // The updater in the client's folder with the window system's variables
    // given, and the recording pkill and xdg-open first on PATH.
    void startUpdater(std::vector<std::string> environment) {
        const char* path = ::getenv("PATH");
        environment.push_back("PATH=" + programs.folder() + ":" + (path ? path : "/usr/bin:/bin"));
        updater.emplace(std::vector<std::string>{app().file("kelvo-update")},
                        test::Child::Options{environment, app().path(), stderrFile()});
        ASSERT_GT(updater->pid(), 0);
    }

    std::string stderrFile() const { return scratch.file("stderr"); }

    std::string log() const {
        const std::string file = app().file("kelvo-update.log");
        return test::fileExists(file) ? readFile(file) : std::string();
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    // What to show when a check fails: the program's log and its stderr.
    std::string evidence() const {
        const std::string err =
            test::fileExists(stderrFile()) ? readFile(stderrFile()) : std::string();
        return "\nupdate log:\n" + log() + "\nstderr:\n" + err;
    }

    // Waits until `condition` holds, which the program or the compositor
    // makes true; false when the updater ended first or the limit passed.
    bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (updater && updater->poll()) return condition();
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The updater ends with status 0 once its window is closed.
    void expectCleanEnd() {
        const auto status = updater->wait(30s);
        ASSERT_TRUE(status) << "the updater did not end" << evidence();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << test::describeStatus(*status) << evidence();
        EXPECT_TRUE(logHas(" info the program ended")) << evidence();
    }

    // Drags a window of the given height by one of its drag surfaces on the
    // compositor: a press asks the compositor for a move, the shell takes
    // the pointer, and the window follows it.
    void dragOnWayland(const test::WestonDisplay& weston, int height, Point surface,
                       const std::string& windowName) {
        std::optional<Point> before;
        ASSERT_TRUE(
            eventually([&] { return (before = weston.findWindow(kWidth, height)).has_value(); }));
        const Point grabAt = *before + surface;
        const Point drag = dragTowardsTheMiddle(*before);
        weston.movePointer(grabAt);
        weston.pressLeft();
        ASSERT_TRUE(eventually([&] { return weston.pointerGrabbed(); }, 20s))
            << "no move started" << evidence();
        ++m_movesRequested;
        EXPECT_TRUE(eventually([&] {
            return count(log(), " info window: system move of " + windowName + " requested") ==
                   m_movesRequested;
        })) << evidence();
        weston.movePointer(grabAt + drag);
        EXPECT_TRUE(
            eventually([&] { return weston.findWindow(kWidth, height) == *before + drag; }, 20s))
            << "the window did not follow the pointer to " << *before + drag;
        weston.releaseLeft();
        EXPECT_FALSE(weston.pointerGrabbed());
    }

    void click(const test::WestonDisplay& weston, Point at) {
        weston.movePointer(at);
        weston.pressLeft();
        weston.releaseLeft();
    }

    // Drags the window of the given height by each of `surfaces` in turn,
    // then clicks it at `button`, wherever the drags left it; false when the
    // window is not to be found for the click.
    [[nodiscard]] bool dragEachThenClick(const test::WestonDisplay& weston, int height,
                                         std::initializer_list<Point> surfaces,
                                         const std::string& windowName, Point button) {
        for (const Point surface : surfaces) {
            SCOPED_TRACE(::testing::Message() << "dragged at " << surface);
            dragOnWayland(weston, height, surface, windowName);
        }
        std::optional<Point> window;
        if (!eventually([&] { return (window = weston.findWindow(kWidth, height)).has_value(); })) {
            return false;
        }
        click(weston, *window + button);
        return true;
    }

    test::TempDir scratch{"kelvo-wayland"};
    test::TestHttpsServer server{test::TestHttpsServer::Certificate::Trusted, KELVO_WAYLAND_PORT};
    test::ClientFolder client;
    test::RecordingPrograms programs;
    std::optional<test::Child> updater;
    int m_movesRequested = 0;
};

TEST_F(WaylandRun, OnWaylandAloneTheRunReachesItsDialogWhichItsDragSurfacesMove) {
    test::serveNewRelease(server);
    const test::WestonDisplay weston;
    startUpdater(weston.clientEnvironment());

    // No X server: the dialog can only come up on the compositor.
    ASSERT_TRUE(eventually([&] { return weston.findWindow(kWidth, kDialogHeight).has_value(); }))
        << "no dialog on the compositor" << evidence();
    EXPECT_TRUE(logHas(" info the run succeeded: dialog \"Update Completed Successfully\""))
        << evidence();

    ASSERT_TRUE(dragEachThenClick(weston, kDialogHeight, {kDialogStrip, kDialogBackground},
                                  "SFMSGBoxTarn", kDialogAccept));
    expectCleanEnd();
    EXPECT_EQ(readFile(app().file("Kelvo.exe")), "new executable");
    EXPECT_EQ(readFile(app().file("ChangeLog.txt")), "new change log");
}

TEST_F(WaylandRun, OnWaylandAloneTheProgressWindowsDragSurfacesMoveIt) {
    // The first download stalls: the progress window stays up, taking input.
    test::serveNewRelease(server);
    server.stall("/kelvo/Kelvo.exe", std::string(4096, 'x'), 16);
    const test::WestonDisplay weston;
    startUpdater(weston.clientEnvironment());
    ASSERT_TRUE(eventually([&] { return weston.findWindow(kWidth, kProgressHeight).has_value(); }))
        << "no progress window on the compositor" << evidence();
    ASSERT_TRUE(eventually([&] { return server.requestCount("/kelvo/Kelvo.exe") > 0; }));

    ASSERT_TRUE(dragEachThenClick(weston, kProgressHeight, {kProgressStrip, kProgressBackground},
                                  "Tarn", kProgressCloseBox));
    expectCleanEnd();
    EXPECT_TRUE(logHas("Close pressed")) << evidence();
    EXPECT_EQ(readFile(app().file("Kelvo.exe")), "old executable");
}

// xdotool on the virtual X display.
std::string xdotool(const test::XvfbDisplay& display, const std::string& arguments) {
    return test::commandOutput("DISPLAY=" + display.name() + " xdotool " + arguments +
                               " 2>/dev/null");
}

// A window's top-left corner on the X screen.
std::optional<Point> xPosition(const test::XvfbDisplay& display, const std::string& id) {
    std::istringstream shell(xdotool(display, "getwindowgeometry --shell " + id));
    std::optional<int> x;
    std::optional<int> y;
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
    }
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

TEST_F(WaylandRun, BesideAnXServerTheProgramRunsOnXcbAndDragsItsWindowItself) {
    test::serveNewRelease(server);
    server.stall("/kelvo/Kelvo.exe", std::string(4096, 'x'), 16);
    const test::WestonDisplay weston;
    const test::XvfbDisplay display;
    auto environment = weston.clientEnvironment();
    environment.push_back("DISPLAY=" + display.name());
    startUpdater(environment);

    std::vector<std::string> forms;
    ASSERT_TRUE(eventually([&] {
        forms = display.visibleForms(updater->pid());
        return !forms.empty();
    })) << "no window on the X server"
        << evidence();
    ASSERT_TRUE(eventually([&] { return server.requestCount("/kelvo/Kelvo.exe") > 0; }));
    // Its windows are X windows; the compositor has none.
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_FALSE(weston.findWindow(kWidth, kProgressHeight));

    // The drag rule moves it: hover on a drag surface, press, move the pointer.
    // Centred on the 800 x 600 screen, the window has room on every side.
    const std::string& id = forms.front();
    struct Drag {
        Point surface;
        Point by;
    };
    for (const Drag drag :
         {Drag{kProgressStrip, {40, 25}}, Drag{kProgressBackground, {-40, -25}}}) {
        const auto before = xPosition(display, id);
        ASSERT_TRUE(before);
        xdotool(display, "mousemove --window " + id + " " + std::to_string(drag.surface.x) + " " +
                             std::to_string(drag.surface.y));
        xdotool(display, "mousedown 1");
        xdotool(display, "mousemove_relative -- " + std::to_string(drag.by.x) + " " +
                             std::to_string(drag.by.y));
        EXPECT_TRUE(eventually([&] { return xPosition(display, id) == *before + drag.by; }, 20s))
            << "dragged at " << drag.surface << ": at "
            << xPosition(display, id).value_or(Point{-1, -1}) << ", expected " << *before + drag.by
            << evidence();
        xdotool(display, "mouseup 1");
    }

    display.clickClose(id);
    expectCleanEnd();
    // The window system was never asked for a move.
    EXPECT_FALSE(logHas("window: system move")) << evidence();
}

}  // namespace
}  // namespace kelvo
