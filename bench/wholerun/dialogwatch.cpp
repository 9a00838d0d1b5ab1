/*
 * Detects the updater's dialog by listening for MapNotify on the root window's children and
 * comparing each mapped window's height with the dialog height from the test geometry. The
 * constructor opens the display and installs an error handler that ignores X errors. arm must be
 * called before the watched program starts, and waitForDialog then drains events and checks the
 * child between batches.
 */
#include "bench/wholerun/dialogwatch.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <stdexcept>

#include "tests/support/windowgeometry.h"

namespace kelvo::bench {
namespace {

// A window can go away between its map and the question about its size;
// Xlib's default handler would end this program for that.
int ignoreError(Display*, XErrorEvent*) { return 0; }

bool isDialog(Display* display, Window window) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0) {
        return false;
    }
    // Only the height is compared. A window that is already gone makes XGetGeometry return zero,
    // and that window counts as no dialog.
    return height == static_cast<unsigned>(test::windowgeometry::kDialogHeight);
}

}  // namespace

void DialogWatch::Closer::operator()(_XDisplay* display) const noexcept { XCloseDisplay(display); }

DialogWatch::DialogWatch(const std::string& displayName)
    : m_display(XOpenDisplay(displayName.c_str())) {
    if (!m_display) throw std::runtime_error("cannot connect to the X display " + displayName);
    // The handler is process-wide, so X errors on any display of this process are ignored from
    // here on.
    XSetErrorHandler(ignoreError);
}

DialogWatch::~DialogWatch() = default;

void DialogWatch::arm() {
    Display* display = m_display.get();
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // Passing True discards the events already queued, so windows mapped before arm are never
    // reported.
    XSync(display, True);
}

std::optional<std::string> DialogWatch::waitForDialog(test::Child& program,
                                                      std::chrono::seconds limit) {
    Display* display = m_display.get();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect &&
                isDialog(display, event.xmap.window)) {
                return std::to_string(event.xmap.window);
            }
        }
        // The child is checked only after the queue is drained, so a dialog mapped just before the
        // program ended is still found.
        if (program.poll()) return std::nullopt;
        // Woken by the next event; the time-out only looks after the program.
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        ::poll(&ready, 1, 100);
    }
    return std::nullopt;
}

}  // namespace kelvo::bench
