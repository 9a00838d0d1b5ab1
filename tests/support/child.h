#pragma once
// A child process for tests that run real programs (the updater, Xvfb,
// strace), started with extra environment entries in a chosen folder, or
// that run a piece of the test in a process of its own (to kill it half-way,
// or to give it other limits or another user). Killed and reaped when the
// object goes away unless it was reaped before.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::test {

class Child {
  public:
    struct Options {
        std::vector<std::string> extraEnv;  // "NAME=value", taking precedence over ours
        std::string folder;                 // working folder; empty: ours
        std::string stderrFile;             // file that receives its stderr; empty: ours
    };

    // argv[0] is looked up on PATH. pid() is -1 when the start failed.
    explicit Child(const std::vector<std::string>& argv, const Options& options);
    explicit Child(const std::vector<std::string>& argv) : Child(argv, Options{}) {}
    // Forks: the child runs `body` and ends at once with _exit(its value), so
    // that nothing of the test process is cleaned up twice (125 when `body`
    // throws). pid() is -1 when the fork failed.
    explicit Child(const std::function<int()>& body);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    // The wait status once the child has ended, without waiting; the same
    // status again on later calls.
    std::optional<int> poll();
    // The wait status once the child ended within `timeout`, or nothing.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends a signal unless the child was already reaped.
    void signal(int number);

  private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Forks a child that runs `work` and kills it (SIGKILL) where it stands as
// soon as `work` calls its argument, `ready`, which never returns: a process
// killed in the middle of something, such as a transaction it never
// committed, with everything `work` made still alive. Returns the child's
// wait status; nothing when `work` ended without calling `ready` (or threw),
// or the child could not be started or reaped.
std::optional<int> killWhenReady(
    const std::function<void(const std::function<void()>& ready)>& work);

// "exited 0", "killed by signal 9", ...: a wait status for test messages.
std::string describeStatus(int status);

// What a shell command prints on stdout ("" when it cannot be started).
std::string commandOutput(const std::string& command);

}  // namespace kelvo::test
