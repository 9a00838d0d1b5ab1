#pragma once
// A virtual X display for tests that run the real updater in real windows,
// and the user's part in front of it: finding the updater's windows and
// pressing Accept in its dialog (with xdotool).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace kelvo::test {

class XvfbDisplay {
  public:
    // Starts Xvfb on a display number that it picks itself, so that tests
    // running beside others never share a display; returns once it accepts
    // clients. Throws std::runtime_error, with what Xvfb said, when it does
    // not come up within 20 s.
    XvfbDisplay();
    // Ends the server and lets it remove its lock file and socket.
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& name() const { return m_name; }

    // The ids of the updater's visible windows (the progress window and the
    // dialog both carry the title "Form1"), of one process when pid > 0.
    std::vector<std::string> visibleForms(pid_t pid = 0) const;
    // The dialog among those windows: the taller of the two (see
    // tests/support/windowgeometry.env for where the windows are pressed).
    std::optional<std::string> dialog(pid_t pid = 0) const;
    // Clicks the dialog's Accept button.
    void clickAccept(const std::string& dialogId) const;
    // Clicks the progress window's close box.
    void clickClose(const std::string& progressWindowId) const;

  private:
    std::string xdotool(const std::string& arguments) const;

    TempDir m_output{"kelvo-xvfb"};  // what the server says
    std::string m_name;
    std::optional<Child> m_server;
};

}  // namespace kelvo::test
