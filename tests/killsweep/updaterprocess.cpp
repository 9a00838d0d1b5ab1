#include "tests/killsweep/updaterprocess.h"

#include <signal.h>
#include <sys/wait.h>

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

std::vector<std::string> command(const std::string& appFolder,
                                 const std::optional<UpdaterProcess::Trace>& trace) {
    const std::string updater = appFolder + "/kelvo-update";
    if (!trace) return {updater};
    std::vector<std::string> argv = {"strace", "-o", trace->output, "-e",
                                     "trace=" + trace->syscalls};
    if (trace->killAt) {
        argv.push_back("-e");
        argv.push_back("inject=" + trace->syscalls +
                       ":signal=KILL:when=" + std::to_string(*trace->killAt));
    }
    argv.push_back(updater);
    return argv;
}

}  // namespace

bool UpdaterProcess::Outcome::exitedZero() const {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool UpdaterProcess::Outcome::killed() const {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

std::string UpdaterProcess::Outcome::describe() const {
    std::string text = status ? describeStatus(*status) : "ended by the test: " + problem;
    text += dialogShown ? ", dialog shown" : windowShown ? ", window but no dialog" : ", no window";
    text += " after " + std::to_string(elapsed.count()) + " ms";
    if (!stderrText.empty()) text += ", stderr \"" + excerpt(stderrText, 200) + "\"";
    return text;
}

UpdaterProcess::UpdaterProcess(const XvfbDisplay& display, const std::vector<std::string>& env,
                               const std::string& appFolder, const std::optional<Trace>& trace)
    : m_display(display),
      m_traced(trace.has_value()),
      m_child(command(appFolder, trace),
              Child::Options{env, appFolder, m_stderrFolder.file("stderr")}) {
    if (m_child.pid() <= 0) giveUp("it could not be started");
}

pid_t UpdaterProcess::updaterPid() {
    if (!m_traced) return m_child.pid();
    if (m_updaterPid == 0) {
        const std::string self = std::to_string(m_child.pid());
        std::string children;
        try {
            children = readFile("/proc/" + self + "/task/" + self + "/children");
        } catch (const std::exception&) {
            // Not started yet, or already gone.
        }
        if (!children.empty()) m_updaterPid = std::stoi(children);
    }
    return m_updaterPid;
}

void UpdaterProcess::giveUp(const std::string& problem) {
    m_outcome.problem = problem;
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
    if (m_dialogSeen && now - *m_dialogSeen > kSettle + kEndLimit) {
        giveUp("still running " + std::to_string(kEndLimit.count()) + " s after Accept");
    } else if (!m_dialogSeen && now - m_start > kDialogLimit) {
        giveUp("no dialog within " + std::to_string(kDialogLimit.count()) + " s");
    }
    return m_over;
}

UpdaterProcess::Outcome UpdaterProcess::finish() {
    while (!step()) std::this_thread::sleep_for(20ms);
    return m_outcome;
}

}  // namespace kelvo::test
