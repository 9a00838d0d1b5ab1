/*
 * Starts helper processes for tests and collects their wait status. Child either spawns a program,
 * with the inherited environment plus extra variables, an optional working folder and an optional
 * stderr file, or forks the test process to run a function whose return value is the exit code.
 * poll collects the status once and caches it in m_status. wait, signal and the destructor check
 * that cache so a reaped pid is never signalled or waited on again. A child still running at
 * destruction is killed and reaped.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "tests/support/pipe.h"

extern char** environ;

namespace kelvo::test {
namespace {

// posix_spawn's file actions, released however the start ends.
class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
};

// The pointers refer to the strings' own buffers, so the strings must outlive the result and must
// not be resized. The trailing null ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Options& options) {
    // Extra variables are placed ahead of the inherited entries.
    std::vector<std::string> env = options.extraEnv;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<std::string> args = argv;
    auto argp = pointers(args);
    auto envp = pointers(env);

    SpawnActions actions;
    if (!options.folder.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), options.folder.c_str());
    }
    if (!options.stderrFile.empty()) {
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, options.stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // On failure m_pid is -1. poll, signal and the destructor then do nothing, and wait returns
    // empty at once.
    if (posix_spawnp(&m_pid, argp[0], actions.get(), nullptr, argp.data(), envp.data()) != 0) {
        m_pid = -1;
    }
}

// In the forked child m_pid is 0. An exception gives exit code 125. _exit skips the copied
// process's atexit handlers and static destructors. If fork fails, m_pid is -1.
Child::Child(const std::function<int()>& body) : m_pid(::fork()) {
    if (m_pid != 0) return;
    int status = 125;
    try {
        status = body();
    } catch (...) {
    }
    ::_exit(status);
}

// The blocking waitpid after SIGKILL reaps the process, so no zombie is left behind.
Child::~Child() {
    if (m_pid <= 0 || m_status) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::optional<int> Child::poll() {
    if (m_pid <= 0 || m_status) return m_status;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, and m_status stays empty.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
    return m_status;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Checks every 10 ms. If the child is still running when the timeout ends, the result is
    // empty.
    while (!poll() && m_pid > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return poll();
}

void Child::signal(int number) {
    if (m_pid > 0 && !m_status) ::kill(m_pid, number);
}

// The child runs work. When work calls ready, a byte is written and the child pauses until the
// parent's SIGKILL, so it is killed at a point work chose. If work returns without calling ready,
// the child exits with 1, the read sees end of file and the result is empty.
std::optional<int> killWhenReady(
    const std::function<void(const std::function<void()>& ready)>& work) {
    Pipe ready;
    Child child([&] {
        ready.closeReadEnd();
        work([&] {
            const char byte = 1;
            if (::write(ready.writeEnd(), &byte, 1) == 1) ::pause();
            ::_exit(1);
        });
        return 1;
    });
    if (child.pid() <= 0) return std::nullopt;
    // Without this close, the parent's own write end would keep the pipe open and the read would
    // block after the child exits.
    ready.closeWriteEnd();
    // Nothing to read: the child ended without calling `ready`.
    char byte = 0;
    if (::read(ready.readEnd(), &byte, 1) != 1) return std::nullopt;
    child.signal(SIGKILL);
    return child.wait(std::chrono::seconds(60));
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// Reads the shell command's standard output until end of file. Its exit status is ignored, and the
// result is empty if popen fails.
std::string commandOutput(const std::string& command) {
    struct Closer {
        void operator()(FILE* pipe) const noexcept { pclose(pipe); }
    };
    std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"));
    std::string out;
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

}  // namespace kelvo::test
