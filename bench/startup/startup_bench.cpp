// Start-up time: from process start to its first window being mapped on an X
// display, for kelvo-update and for a minimal Qt Widgets program, measured
// alternately in one run. Needs a running X server (DISPLAY), e.g. Xvfb.
//
//   startup_bench <kelvo-update> <minimal-window> [rounds]
//
// kelvo-update runs in an empty folder of its own and is ended as soon as its
// window appears, before its timer starts the update run.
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

// Milliseconds from spawning `program` in `folder` to the first MapNotify of a
// top-level window; -1 on a time-out.
double timeToWindow(Display* display, const std::string& program, const std::string& folder) {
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

    double ms = -1;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (XPending(display) == 0) {
            usleep(200);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench <kelvo-update> <minimal-window> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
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
    const auto updater = folder / "kelvo-update";
    const auto minimal = folder / "minimal-window";
    std::filesystem::copy_file(argv[1], updater);
    std::filesystem::copy_file(argv[2], minimal);

    std::vector<double> updaterMs;
    std::vector<double> minimalMs;
    timeToWindow(display, updater, folder);  // warm the caches for both
    timeToWindow(display, minimal, folder);
    for (int i = 0; i < rounds; ++i) {
        updaterMs.push_back(timeToWindow(display, updater, folder));
        minimalMs.push_back(timeToWindow(display, minimal, folder));
    }
    std::filesystem::remove_all(folder);
    XCloseDisplay(display);

    const double u = median(updaterMs);
    const double m = median(minimalMs);
    std::printf(
        "start to window shown, median of %d: kelvo-update %.1f ms, minimal Qt window %.1f ms, "
        "ratio %.2f\n",
        rounds, u, m, u / m);
    return 0;
}
