#pragma once
// A Wayland compositor for tests that run the real updater on Qt's wayland
// platform: weston on its headless backend, in a runtime folder of its own,
// with a test seat whose pointer the test moves and presses (the module
// tests/support/westontestinput.cpp; the headless backend has no input
// devices of its own). The pointer works in the compositor's coordinates,
// where the compositor, not the client, places the windows.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/uniquefd.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace kelvo::test {

class WestonDisplay {
  public:
    struct Point {
        int x = 0;
        int y = 0;
        bool operator==(const Point&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Point& p) {
            return out << "(" << p.x << ", " << p.y << ")";
        }
    };

    // The size of the compositor's one output.
    static constexpr Point kOutputSize{1024, 768};

    // Starts weston and returns once it serves clients (its event loop
    // answers the test seat). Throws std::runtime_error when it does not
    // come up.
    WestonDisplay();
    // Ends weston; its runtime folder goes with the object.
    ~WestonDisplay();
    WestonDisplay(const WestonDisplay&) = delete;
    WestonDisplay& operator=(const WestonDisplay&) = delete;

    // What a client needs to find the compositor: "WAYLAND_DISPLAY=..." and
    // "XDG_RUNTIME_DIR=...".
    std::vector<std::string> clientEnvironment() const;

    // The top-left corner of the topmost mapped window of that size, nothing
    // while there is none. A window just mapped or moved is found once the
    // compositor has repainted, when the pointer also finds it there.
    std::optional<Point> findWindow(int width, int height) const;
    // The test seat's pointer and its left button. Each returns once the
    // compositor has handled it (the client may not have yet).
    void movePointer(Point to) const;
    void pressLeft() const;
    void releaseLeft() const;
    // True while the shell holds the pointer: a move that it started, at a
    // client's request, is under way.
    bool pointerGrabbed() const;

    // The functions above throw std::runtime_error when weston does not
    // answer (it ended, or hangs).
  private:
    std::string ask(const std::string& command) const;
    std::string logTail() const;

    TempDir m_runtime;
    std::string m_socket;
    UniqueFd m_control;
    mutable std::optional<Child> m_server;
};

}  // namespace kelvo::test
