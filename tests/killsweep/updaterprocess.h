#pragma once
// One run of the real updater in a client folder, on a virtual display, as a
// user sees it: it is started (under strace when asked: to list its calls,
// to kill it at one of them or to make one of them fail), its windows are
// watched, its dialog is accepted once it shows, and the run's end is
// reported. The updater is the folder's own copy, since it works on the
// folder that its executable lies in.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/tempdir.h"
#include "tests/support/xvfbdisplay.h"

namespace kelvo::test {

class UpdaterProcess {
  public:
    // Running under strace: the calls in `syscalls` are written to `output`;
    // with killAt, the process is killed (SIGKILL) on entering the
    // killAt-th of them, before that call takes effect; with failAt instead,
    // the failAt-th of them returns `error` (an errno name) without taking
    // effect, once, and the run goes on. With `paths`, only the calls on
    // those paths (by name or by a descriptor open on them) are traced and
    // counted; with fdPaths, descriptors are listed with what they are open on.
    // A recording follows every thread and child and lists each call whole,
    // its strings (the data written too) as hexadecimal escapes, for
    // RecordedRun.
    struct Trace {
        std::string syscalls;
        std::string output = "/dev/null";
        std::optional<int> killAt;
        std::optional<int> failAt;
        std::string error;
        std::vector<std::string> paths;
        bool fdPaths = false;
        bool whole = false;

        static Trace listing(std::string syscalls, std::string output,
                             std::vector<std::string> paths = {});
        static Trace recording(std::string syscalls, std::string output);
        static Trace killing(std::string syscall, int at);
        static Trace failing(std::string syscall, int at, std::string error, std::string output,
                             std::vector<std::string> paths = {});
    };

    // What follows a dialog that does not end the program: waiting (which
    // gives up kEndLimit after Accept), or pressing the progress window's
    // close box as a user would once the dialog is gone and the update log
    // says the run stopped.
    enum class AfterDialog { Wait, CloseWhenStopped };

    struct Outcome {
        std::optional<int> status;  // the wait status; nothing when it had to be ended
        bool windowShown = false;   // a window of the updater was seen
        bool dialogShown = false;   // its dialog was seen (and accepted)
        bool closePressed = false;  // the progress window's close box was pressed
        std::string stderrText;
        std::chrono::milliseconds elapsed{0};
        std::string problem;  // why it had to be ended

        bool exitedZero() const;
        bool killed() const;  // by SIGKILL
        std::string describe() const;
    };

    // `env` holds the entries the updater needs besides ours (DISPLAY, PATH
    // with the recording programs first, ...).
    UpdaterProcess(const XvfbDisplay& display, const std::vector<std::string>& env,
                   const std::string& appFolder, const std::optional<Trace>& trace = {},
                   AfterDialog afterDialog = AfterDialog::Wait);
    UpdaterProcess(const UpdaterProcess&) = delete;
    UpdaterProcess& operator=(const UpdaterProcess&) = delete;

    // One look: notes the windows, accepts the dialog, reaps the process.
    // True once the run is over (ended, or ended by us for hanging).
    bool step();
    // Steps until the run is over and reports it.
    Outcome finish();

    pid_t pid() const { return m_child.pid(); }

  private:
    // The process that owns the windows: strace's child when traced.
    pid_t updaterPid();
    void giveUp(const std::string& problem);
    void end();
    // Presses the close box once the dialog is gone and the run says it stopped.
    void closeWhenStopped(const std::vector<std::string>& forms,
                          std::chrono::steady_clock::time_point now);

    const XvfbDisplay& m_display;
    bool m_traced;
    AfterDialog m_afterDialog;
    std::string m_log;
    TempDir m_stderrFolder{"kelvo-sweep-stderr"};
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    Child m_child;
    pid_t m_updaterPid = 0;
    std::optional<std::chrono::steady_clock::time_point> m_dialogSeen;
    std::optional<std::chrono::steady_clock::time_point> m_lastClick;
    std::optional<std::chrono::steady_clock::time_point> m_dialogGone;
    std::optional<std::chrono::steady_clock::time_point> m_closeClick;
    Outcome m_outcome;
    bool m_over = false;
};

}  // namespace kelvo::test
