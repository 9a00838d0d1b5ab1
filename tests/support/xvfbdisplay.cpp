/*
 * Starts a private Xvfb server that chooses its own display number and reports it through a pipe,
 * then drives windows on that display with xdotool shell commands. The constructor makes the pipe,
 * spawns the server with the pipe's write end, and reads the number until a newline arrives, the
 * pipe reaches end of file or the deadline passes; a failure throws with the server's logged
 * output. Every later query goes through xdotool() with DISPLAY set to the stored name. dialog()
 * builds on visibleForms(), and its id feeds clickAccept(). The destructor sends SIGTERM and waits
 * briefly.
 */
#include "tests/support/xvfbdisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "base/uniquefd.h"
#include "tests/support/windowgeometry.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
namespace geometry = windowgeometry;

// Deadline for the display number to arrive; the error message also prints it in seconds.
constexpr auto kStartLimit = 20s;

// Splits xdotool output into one entry per line, with no empty entry after a trailing newline:
// "12\n34\n" gives {"12", "34"}, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
    // Xvfb writes the display number it took to -displayfd once it is ready.
    // Only the write end may reach it, and only it.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    UniqueFd readEnd(ends[0]);
    // F_DUPFD leaves the copy without close-on-exec, so this copy, unlike the pipe's own ends,
    // survives exec into Xvfb; asking for 3 or above keeps it off the standard streams.
    UniqueFd writeEnd(::fcntl(ends[1], F_DUPFD, 3));
    ::close(ends[1]);
    // Without -noreset the server resets whenever its last client leaves, as
    // it does between two runs, and refuses whoever connects meanwhile.
    m_server.emplace(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(writeEnd.get()), "-noreset",
                                 "-screen", "0", "800x600x24", "-nolisten", "tcp"},
        Child::Options{{}, {}, m_output.file("output")});
    // Closing our copy leaves Xvfb as the only writer, so a server that exits makes read() return
    // 0 instead of blocking.
    writeEnd.reset();
    if (m_server->pid() <= 0) throw std::runtime_error("Xvfb could not be started");

    std::string number;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + kStartLimit;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd ready{readEnd.get(), POLLIN, 0};
        // The short 100 ms timeout lets the loop recheck the deadline; a timeout or an interrupted
        // poll simply tries again.
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[16];
        const auto n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    if (number.find('\n') == std::string::npos) {
        std::string output;
        try {
            output = readFile(m_output.file("output"));
        } catch (const std::exception&) {
            output = "(none)";
        }
        throw std::runtime_error(
            std::string("Xvfb ") +
            (ended ? "ended without reporting a display"
                   : "did not report a display within " +
                         std::to_string(std::chrono::seconds(kStartLimit).count()) + " s") +
            "; its output:\n" + output);
    }
    // The digits up to the first newline become the name, so a report of "99\n" gives ":99".
    m_name = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() {
    if (!m_server) return;
    m_server->signal(SIGTERM);
    m_server->wait(3s);
}

std::string XvfbDisplay::xdotool(const std::string& arguments) const {
    // Only xdotool's standard output is returned; its error messages are discarded.
    return commandOutput("DISPLAY=" + m_name + " xdotool " + arguments + " 2>/dev/null");
}

std::vector<std::string> XvfbDisplay::visibleForms(pid_t pid) const {
    std::string filter = "--name '^Form1$'";
    // With a pid, --all makes a window match only when it has both that pid and the exact title.
    if (pid > 0) filter = "--all --pid " + std::to_string(pid) + " " + filter;
    return lines(xdotool("search --onlyvisible " + filter));
}

std::optional<std::string> XvfbDisplay::dialog(pid_t pid) const {
    const auto forms = visibleForms(pid);
    // Fewer than two windows means only the progress window is up, so there is no dialog yet.
    if (forms.size() < 2) return std::nullopt;
    // The trailing newline makes the match exact, so a height that merely starts with the same
    // digits does not count.
    const std::string dialogHeight = "HEIGHT=" + std::to_string(geometry::kDialogHeight) + "\n";
    for (const auto& form : forms) {
        if (xdotool("getwindowgeometry --shell " + form).find(dialogHeight) != std::string::npos)
            return form;
    }
    return std::nullopt;
}

void XvfbDisplay::clickAccept(const std::string& dialogId) const {
    // The offsets are relative to the window, so the click lands on Accept wherever the dialog has
    // been moved.
    xdotool("mousemove --window " + dialogId + " " + std::to_string(geometry::kAcceptX) + " " +
            std::to_string(geometry::kAcceptY) + " click 1");
}

void XvfbDisplay::clickClose(const std::string& progressWindowId) const {
    xdotool("mousemove --window " + progressWindowId + " " + std::to_string(geometry::kCloseX) +
            " " + std::to_string(geometry::kCloseY) + " click 1");
}

}  // namespace kelvo::test
