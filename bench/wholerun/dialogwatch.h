#pragma once
// Watches an X display for the moment the updater shows its dialog: the
// window is mapped (MapNotify on the root window's children), not when a
// poll happens to find it, so the time taken is that of the map itself.
// The dialog is told from the progress window by its height
// (tests/support/windowgeometry.env). Needs a display without a window
// manager (Xvfb as the tests start it), where the updater's top-level
// windows are children of the root window.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child.h"

struct _XDisplay;

namespace kelvo::bench {

class DialogWatch {
  public:
    // Connects to the display named `displayName` (":N"). Throws
    // std::runtime_error when it cannot.
    explicit DialogWatch(const std::string& displayName);
    ~DialogWatch();
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;

    // Starts watching and forgets the windows mapped before: call it right
    // before the program is started.
    void arm();

    // Waits until a window of the dialog's height is mapped and gives its id
    // (decimal, as xdotool takes it); nothing when `program` ended first or
    // `limit` passed.
    std::optional<std::string> waitForDialog(test::Child& program, std::chrono::seconds limit);

  private:
    struct Closer {
        void operator()(_XDisplay* display) const noexcept;
    };
    std::unique_ptr<_XDisplay, Closer> m_display;
};

}  // namespace kelvo::bench
