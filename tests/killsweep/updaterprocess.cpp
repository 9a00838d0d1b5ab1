#include "tests/killsweep/updaterprocess.h"

#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <thread>

#include "tests/support/foldersnapshot.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A run that shows no dialog within this time hangs.
constexpr auto kDialogLimit = 45s;
// The dialog gets a moment to take input before it is clicked, and another
// click when it is still there after a while.
constexpr auto kSettle = 250ms;
constexpr auto kClickAgain = 1s;
// A run still going this long after Accept does not end by itself.
constexpr auto kEndLimit = 5s;
// A run that succeeded ends right after its dialog; one whose window is
// still there this long after the dialog went stopped, even when its log
// line was lost.
constexpr auto kStopGrace = 1s;
const std::string kStopLine = "the run stops with the dialog \"";

std::vector<std::string> command(const std::string& appFolder,
                                 const std::optional<UpdaterProcess::Trace>& trace) {
    const std::string updater = appFolder + "/kelvo-update";
    if (!trace) return {updater};
    std::vector<std::string> argv = {"strace", "-o", trace->output};
    if (trace->fdPaths) argv.push_back("-y");
    if (trace->whole) argv.insert(argv.end(), {"-f", "-xx", "-s", "16777216"});
    for (const auto& path : trace->paths) {
        argv.push_back("-P");
        argv.push_back(path);
    }
    argv.push_back("-e");
    argv.push_back("trace=" + trace->syscalls);
    if (trace->killAt) {
        argv.push_back("-e");
        argv.push_back("inject=" + trace->syscalls +
                       ":signal=KILL:when=" + std::to_string(*trace->killAt));
    } else if (trace->failAt) {
        argv.push_back("-e");
        argv.push_back("inject=" + trace->syscalls + ":error=" + trace->error +
                       ":when=" + std::to_string(*trace->failAt));
    }
    argv.push_back(updater);
    return argv;
}

}  // namespace

UpdaterProcess::Trace UpdaterProcess::Trace::listing(std::string syscalls, std::string output,
                                                     std::vector<std::string> paths) {
    Trace trace;
    trace.syscalls = std::move(syscalls);
    trace.output = std::move(output);
    trace.paths = std::move(paths);
    return trace;
}

UpdaterProcess::Trace UpdaterProcess::Trace::recording(std::string syscalls, std::string output) {
    Trace trace = listing(std::move(syscalls), std::move(output));
    trace.fdPaths = true;
    trace.whole = true;
    return trace;
}

UpdaterProcess::Trace UpdaterProcess::Trace::killing(std::string syscall, int at) {
    Trace trace;
    trace.syscalls = std::move(syscall);
    trace.killAt = at;
    return trace;
}

UpdaterProcess::Trace UpdaterProcess::Trace::failing(std::string syscall, int at, std::string error,
                                                     std::string output,
                                                     std::vector<std::string> paths) {
    Trace trace = listing(std::move(syscall), std::move(output), std::move(paths));
    trace.failAt = at;
    trace.error = std::move(error);
    return trace;
}

bool UpdaterProcess::Outcome::exitedZero() const {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool UpdaterProcess::Outcome::killed() const {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

std::string UpdaterProcess::Outcome::describe() const {
    std::string text = status ? describeStatus(*status) : "ended by the test: " + problem;
    text += dialogShown ? ", dialog shown" : windowShown ? ", window but no dialog" : ", no window";
    if (closePressed) text += ", Close pressed";
    text += " after " + std::to_string(elapsed.count()) + " ms";
    if (!stderrText.empty()) text += ", stderr \"" + excerpt(stderrText, 200) + "\"";
    return text;
}

UpdaterProcess::UpdaterProcess(const XvfbDisplay& display, const std::vector<std::string>& env,
                               const std::string& appFolder, const std::optional<Trace>& trace,
                               AfterDialog afterDialog)
    : m_display(display),
      m_traced(trace.has_value()),
      m_afterDialog(afterDialog),
      m_log(appFolder + "/kelvo-update.log"),
      m_child(command(appFolder, trace),
              Child::Options{env, appFolder, m_stderrFolder.file("stderr")}) {
    if (m_child.pid() <= 0) giveUp("it could not be started");
}

pid_t UpdaterProcess::updaterPid() {
    if (!m_traced) return m_child.pid();
    if (m_updaterPid == 0) {
        // strace starts short-lived children of its own to probe the kernel
        // before it starts the updater: the one that runs kelvo-update.
        const std::string self = std::to_string(m_child.pid());
        std::istringstream children;
        try {
            children.str(readFile("/proc/" + self + "/task/" + self + "/children"));
        } catch (const std::exception&) {
            // Not started yet, or already gone.
        }
        std::string child;
        while (m_updaterPid == 0 && children >> child) {
            try {
                if (readFile("/proc/" + child + "/comm") == "kelvo-update\n") {
                    m_updaterPid = std::stoi(child);
                }
            } catch (const std::exception&) {
                // Gone meanwhile.
            }
        }
    }
    return m_updaterPid;
}

void UpdaterProcess::giveUp(const std::string& problem) {
    m_outcome.problem = problem;
    // A tracee whose strace dies is let go and runs on, holding the folder.
    if (m_traced && updaterPid() > 0) ::kill(m_updaterPid, SIGKILL);
    m_child.signal(SIGKILL);
    m_child.wait(5s);
    end();
}

void UpdaterProcess::end() {
    m_over = true;
    m_outcome.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
    try {
        m_outcome.stderrText = readFile(m_stderrFolder.file("stderr"));
    } catch (const std::exception&) {
        // Nothing was written.
    }
}

bool UpdaterProcess::step() {
    if (m_over) return true;
    if (const auto status = m_child.poll()) {
        m_outcome.status = status;
        end();
        return true;
    }
    // Until strace's child is known, any updater window counts: runs under
    // strace are never started side by side.
    const pid_t owner = updaterPid();
    const auto forms = m_display.visibleForms(owner);
    if (!forms.empty()) m_outcome.windowShown = true;
    const auto now = Clock::now();
    if (forms.size() >= 2) {
        if (const auto dialog = m_display.dialog(owner)) {
            m_outcome.dialogShown = true;
            if (!m_dialogSeen) m_dialogSeen = now;
            if (now - *m_dialogSeen >= kSettle &&
                (!m_lastClick || now - *m_lastClick >= kClickAgain)) {
                m_display.clickAccept(*dialog);
                m_lastClick = now;
            }
        }
    }
    if (m_dialogSeen && forms.size() < 2 && m_afterDialog == AfterDialog::CloseWhenStopped) {
        closeWhenStopped(forms, now);
    }
    if (m_closeClick && now - *m_closeClick > kEndLimit) {
        giveUp("still running " + std::to_string(kEndLimit.count()) + " s after Close");
    } else if (!m_closeClick && m_dialogSeen && now - *m_dialogSeen > kSettle + kEndLimit) {
        giveUp("still running " + std::to_string(kEndLimit.count()) + " s after Accept");
    } else if (!m_dialogSeen && now - m_start > kDialogLimit) {
        giveUp("no dialog within " + std::to_string(kDialogLimit.count()) + " s");
    }
    return m_over;
}

void UpdaterProcess::closeWhenStopped(const std::vector<std::string>& forms,
                                      Clock::time_point now) {
    // Only the progress window is left once the dialog went.
    if (m_closeClick || forms.size() != 1) return;
    if (!m_dialogGone) m_dialogGone = now;
    bool stopped = false;
    try {
        stopped = readFile(m_log).find(kStopLine) != std::string::npos;
    } catch (const std::exception&) {
        // No log (yet): the grace decides.
    }
    if (!stopped && now - *m_dialogGone < kStopGrace) return;
    m_display.clickClose(forms.front());
    m_closeClick = now;
    m_outcome.closePressed = true;
}

UpdaterProcess::Outcome UpdaterProcess::finish() {
    while (!step()) std::this_thread::sleep_for(20ms);
    return m_outcome;
}

}  // namespace kelvo::test
