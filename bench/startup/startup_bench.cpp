// Start-up time: from process start to its first window being mapped on an X
// display, for kelvo-update and two references, measured alternately in one
// run. Needs a running X server (DISPLAY), e.g. Xvfb.
//
//   startup_bench <kelvo-update> <reference-window> <minimal-window> [rounds]
//
// The reference window is the progress window shown by a program that does
// nothing else (referencewindow.cpp): kelvo-update against it is what the
// program around the window costs. The minimal window is a bare QWidget
// (minimalwindow.cpp): against it is what the window itself costs too.
//
// Each program runs in an empty folder of its own and is ended as soon as
// its window appears, so kelvo-update never gets as far as its update run.
// The size of each program's first window is printed as well, so that a
// reference that no longer matches the progress window shows.
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Measured {
    double ms = -1;  // -1: no window within the time-out
    int width = 0;
    int height = 0;
};

// The time from spawning `program` in `folder` to the first MapNotify of a
// top-level window, and that window's size.
Measured timeToWindow(Display* display, const std::string& program, const std::string& folder) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);  // drop anything from earlier rounds

    std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb"};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);

    Measured measured;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (XPending(display) == 0) {
            usleep(200);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) {
            measured.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, event.xmap.window, &attributes) != 0) {
                measured.width = attributes.width;
                measured.height = attributes.height;
            }
            break;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return measured;
}

struct Series {
    Series(const char* seriesName, std::filesystem::path seriesProgram)
        : name(seriesName), program(std::move(seriesProgram)) {}

    const char* name;
    std::filesystem::path program;
    std::vector<double> ms;
    int width = 0;
    int height = 0;
    int timeouts = 0;

    void measure(Display* display, const std::string& folder) {
        const Measured m = timeToWindow(display, program, folder);
        if (m.ms < 0) {
            ++timeouts;
            return;
        }
        ms.push_back(m.ms);
        width = m.width;
        height = m.height;
    }

    double median() const {
        if (ms.empty()) return -1;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: startup_bench <kelvo-update> <reference-window> <minimal-window> "
                     "[rounds]\n");
        return 2;
    }
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 15;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: no X display (set DISPLAY, e.g. under Xvfb)\n");
        return 1;
    }
    // Programs run from copies in an empty folder, as the updater would in
    // a client folder without its files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("kelvo-startup-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    Series series[] = {{"kelvo-update", folder / "kelvo-update"},
                       {"reference window", folder / "reference-window"},
                       {"minimal window", folder / "minimal-window"}};
    for (int i = 0; i < 3; ++i) std::filesystem::copy_file(argv[i + 1], series[i].program);

    for (auto& s : series) timeToWindow(display, s.program, folder);  // warm the caches
    for (int i = 0; i < rounds; ++i) {
        for (auto& s : series) s.measure(display, folder);
    }
    std::filesystem::remove_all(folder);
    XCloseDisplay(display);

    std::printf("start to window shown, median of %d rounds:\n", rounds);
    for (const auto& s : series) {
        std::printf("  %-16s %6.1f ms  (window %dx%d", s.name, s.median(), s.width, s.height);
        if (s.timeouts > 0) std::printf(", %d without a window", s.timeouts);
        std::printf(")\n");
    }
    const double updater = series[0].median();
    std::printf("kelvo-update / reference window: %.2f\n", updater / series[1].median());
    std::printf("kelvo-update / minimal window:   %.2f\n", updater / series[2].median());
    for (const auto& s : series) {
        if (s.ms.empty()) return 1;
    }
    return 0;
}
