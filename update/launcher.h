#pragma once
// Process starts. The updater describes what it starts in the client's own
// terms (a command line with a window style, or a shell verb on a program);
// the launcher maps those onto this platform and starts them detached, never
// waiting and never looking at the outcome.
//
// An observer may be told how each start went (see PosixLauncher).
//
// Mappings on this platform:
//   "taskkill /F /IM Kelvo.exe"      -> pkill -KILL -x -u <uid> Kelvo.exe
//   "Notepad.exe <path>"             -> xdg-open <path>   (path as one argument)
//   runas cmd "/c regsvr32 /s  \"f\"" -> pkexec regsvr32 /s f   (working folder /)
// Window styles and show commands are kept in the interface; the platform's
// openers have no use for them. Starting never throws: a start that fails
// is only told to the observer. The reaping threads own copies of what they
// need, so a launcher may go while its children still run.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvo {

// The folder of the running program's executable, resolved, without a
// trailing separator: the client's programs and files lie there.
std::filesystem::path applicationFolder();

// A shell request as the client's platform would make it.
struct ShellExecuteRequest {
    std::string verb;        // "runas"
    std::string file;        // "cmd"
    std::string parameters;  // "/c regsvr32 /s  \"name\""
    std::string directory;   // "C:\\"
    int showCommand = 0;     // 0: hidden
};

// What is actually started here: a program found on PATH, its arguments
// (no shell involved), and the working folder.
struct ProcessCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingFolder;  // empty: inherit

    bool operator==(const ProcessCommand&) const = default;
};

class Launcher {
  public:
    virtual ~Launcher() = default;

    // Starts a command line with a window style (2: minimised with focus,
    // 4: normal without focus) and returns at once.
    virtual void Shell(const std::string& commandLine, int windowStyle) = 0;

    // Performs a shell verb on a program and returns at once.
    virtual void ShellExecute(const ShellExecuteRequest& request) = 0;
};

// The mappings above, as pure functions so that they can be checked directly.
// A command line or request that has no mapping gives an empty program.
ProcessCommand mapCommandLine(const std::string& commandLine);
ProcessCommand mapShellExecute(const ShellExecuteRequest& request);

// Starts mapped commands as detached processes (posix_spawnp, no shell).
class PosixLauncher final : public Launcher {
  public:
    // How a started command went, for the update log: called with the
    // spawn's error number when it could not be started (status -1), and
    // later, from the thread that reaps the child, with its wait status.
    using Observer =
        std::function<void(const ProcessCommand& command, int waitStatus, int spawnError)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    void Shell(const std::string& commandLine, int windowStyle) override;
    void ShellExecute(const ShellExecuteRequest& request) override;

    // Starts one command without waiting; returns false when it could not be
    // started (the callers ignore this, tests read it).
    static bool startDetached(const ProcessCommand& command, const Observer& observer = {});

  private:
    Observer m_observer;
};

}  // namespace kelvo
