#include "tests/support/westondisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;

// How long one command may take: weston answers at once once its event loop
// runs; the first answer waits for its start.
constexpr auto kAnswerLimit = 20s;

}  // namespace

WestonDisplay::WestonDisplay() : m_runtime("kelvo-weston"), m_socket("wayland-kelvo") {
    // The test's end stays here; weston's end is open in weston only across
    // the spawn (the module marks it close-on-exec for the clients weston
    // starts after loading it).
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    m_control.reset(ends[0]);
    UniqueFd westonEnd(::fcntl(ends[1], F_DUPFD, 3));
    ::close(ends[1]);
    if (!westonEnd) throw std::runtime_error("could not pass a socket to weston");

    // The desktop shell with a helper client that stays out of the way
    // (tests/support/westonshellhelper), and nothing of the machine's or the
    // user's configuration; no idle timeout that would blank or lock the
    // output under the test's pointer.
    writeFile(m_runtime.file("weston.ini"), "[shell]\nclient=" KELVO_WESTON_SHELL_HELPER "\n");
    const std::vector<std::string> arguments{"weston",
                                             "--backend=headless-backend.so",
                                             "--socket=" + m_socket,
                                             "--config=" + m_runtime.file("weston.ini"),
                                             "--idle-time=0",
                                             "--width=" + std::to_string(kOutputSize.x),
                                             "--height=" + std::to_string(kOutputSize.y),
                                             "--modules=" KELVO_WESTON_TEST_INPUT,
                                             "--log=" + m_runtime.file("weston.log")};
    m_server.emplace(arguments,
                     Child::Options{{"XDG_RUNTIME_DIR=" + m_runtime.path(),
                                     "KELVO_WESTON_INPUT_FD=" + std::to_string(westonEnd.get())},
                                    {},
                                    m_runtime.file("weston.stderr")});
    westonEnd.reset();
    if (m_server->pid() <= 0) throw std::runtime_error("weston could not be started");
    // The event loop runs once every module is loaded, after the socket was
    // made.
    if (ask("ping") != "pong") throw std::runtime_error("weston did not answer\n" + logTail());
    if (!std::filesystem::exists(m_runtime.file(m_socket))) {
        throw std::runtime_error("weston made no socket " + m_socket + "\n" + logTail());
    }
}

WestonDisplay::~WestonDisplay() {
    m_control.reset();
    if (!m_server) return;
    m_server->signal(SIGTERM);
    m_server->wait(3s);
}

std::vector<std::string> WestonDisplay::clientEnvironment() const {
    return {"WAYLAND_DISPLAY=" + m_socket, "XDG_RUNTIME_DIR=" + m_runtime.path()};
}

std::optional<WestonDisplay::Point> WestonDisplay::findWindow(int width, int height) const {
    std::istringstream answer(ask("find " + std::to_string(width) + " " + std::to_string(height)));
    std::string word;
    Point corner;
    if (answer >> word && word == "at" && answer >> corner.x >> corner.y) return corner;
    return std::nullopt;
}

void WestonDisplay::movePointer(Point to) const {
    ask("motion " + std::to_string(to.x) + " " + std::to_string(to.y));
}

void WestonDisplay::pressLeft() const { ask("press"); }

void WestonDisplay::releaseLeft() const { ask("release"); }

bool WestonDisplay::pointerGrabbed() const { return ask("grab") == "grabbed"; }

std::string WestonDisplay::ask(const std::string& command) const {
    const std::string line = command + "\n";
    if (::send(m_control.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("weston's test seat is gone\n" + logTail());
    }
    // A client that weston started before loading the module (its keyboard)
    // holds weston's end too, which therefore need not close with weston:
    // watch the process as well.
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    while (answer.find('\n') == std::string::npos) {
        if (m_server->poll()) {
            throw std::runtime_error("weston ended (" + describeStatus(*m_server->poll()) + ")\n" +
                                     logTail());
        }
        if (std::chrono::steady_clock::now() >= until) {
            throw std::runtime_error("weston did not answer \"" + command + "\"\n" + logTail());
        }
        pollfd ready{m_control.get(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(m_control.get(), buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("weston's test seat is gone\n" + logTail());
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    answer.erase(answer.find('\n'));
    if (answer == "error") throw std::runtime_error("weston's test seat refused " + command);
    return answer;
}

std::string WestonDisplay::logTail() const {
    // Weston's own log, and what it and the clients that it starts (the
    // shell's helper, the keyboard) wrote to stderr.
    std::string text;
    for (const char* name : {"weston.log", "weston.stderr"}) {
        const std::string file = m_runtime.file(name);
        const std::string content = fileExists(file) ? readFile(file) : std::string();
        text += std::string(name) + ":\n" +
                (content.size() > 4000 ? content.substr(content.size() - 4000) : content) + "\n";
    }
    return text;
}

}  // namespace kelvo::test
