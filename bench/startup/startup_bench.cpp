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

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Series {
    Series(const char* seriesName, std::filesystem::path seriesProgram)
        : name(seriesName), program(std::move(seriesProgram)) {}

    const char* name;
    std::filesystem::path program;
    std::vector<double> ms;  // one per round; -1 where no window came
    int width = 0;
    int height = 0;

    void measure(Display* display, const std::string& folder) {
        const Measured m = timeToWindow(display, program, folder);
        ms.push_back(m.ms);
        if (m.ms < 0) return;
        width = m.width;
        height = m.height;
    }

    std::vector<double> shown() const {
        std::vector<double> values;
        for (const double v : ms) {
            if (v >= 0) values.push_back(v);
        }
        return values;
    }
};

// The ratio of the two series in each round where both showed a window: the
// rounds ran under the same load, so this median is steadier on a busy
// machine than the ratio of the two medians.
double medianOfRoundRatios(const Series& a, const Series& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.ms.size() && i < b.ms.size(); ++i) {
        if (a.ms[i] > 0 && b.ms[i] > 0) ratios.push_back(a.ms[i] / b.ms[i]);
    }
    return median(ratios);
}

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
    // Each round runs all three, starting with a different one each time, so
    // that none always runs first (or right after another).
    for (int i = 0; i < rounds; ++i) {
        for (int j = 0; j < 3; ++j) series[(i + j) % 3].measure(display, folder);
    }
    std::filesystem::remove_all(folder);
    XCloseDisplay(display);

    std::printf("start to window shown, median of %d rounds:\n", rounds);
    for (const auto& s : series) {
        const auto shown = s.shown();
        std::printf("  %-16s %6.1f ms  (window %dx%d", s.name, median(shown), s.width, s.height);
        if (shown.size() < s.ms.size()) {
            std::printf(", %zu without a window", s.ms.size() - shown.size());
        }
        std::printf(")\n");
    }
    const double updater = median(series[0].shown());
    for (int i = 1; i < 3; ++i) {
        std::printf(
            "kelvo-update / %-18s %.2f (ratio of the medians), %.2f (median of the rounds)\n",
            (std::string(series[i].name) + ":").c_str(), updater / median(series[i].shown()),
            medianOfRoundRatios(series[0], series[i]));
    }
    for (const auto& s : series) {
        if (s.shown().empty()) return 1;
    }
    return 0;
}
