/*
 * Turns the client platform's process requests into commands for this platform and starts them.
 * mapCommandLine and mapShellExecute cut their text with splitCommandLine and give a
 * ProcessCommand, where an empty program means no mapping. Shell and ShellExecute pass that
 * result, with the stored observer, to startDetached. It spawns the program through PATH in a
 * session of its own and hands the child to a detached thread, which reaps it and reports its wait
 * status.
 */
#include "update/launcher.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include "base/strings.h"

extern char** environ;

namespace kelvo {
namespace {

// Splits a command line the way the client's platform does for simple cases:
// blanks separate arguments, double quotes group blanks into one argument.
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    // Tracks whether an argument has begun. A pair of quotes sets it, so "" gives one empty
    // argument, while a run of blanks gives none. For example, /c regsvr32 /s  "f" splits into /c,
    // regsvr32, /s and f.
    bool any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) parts.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) parts.push_back(current);
    return parts;
}

}  // namespace

ProcessCommand mapCommandLine(const std::string& commandLine) {
    // Notepad takes the rest of the line as the path, unquoted, blanks and all.
    for (const std::string prefix : {"Notepad.exe ", "Notepad "}) {
        // Each prefix ends in a blank, so a bare "Notepad.exe" matches neither and falls through
        // to the split below, where it has no mapping.
        if (startsWithNoCase(commandLine, prefix)) {
            const std::string path = commandLine.substr(prefix.size());
            if (path.empty()) return {};
            return {"xdg-open", {path}, {}};
        }
    }

    const auto parts = splitCommandLine(commandLine);
    if (!parts.empty() &&
        (equalsNoCase(parts[0], "taskkill") || equalsNoCase(parts[0], "taskkill.exe"))) {
        bool force = false;
        std::string image;
        // Only /F and /IM count. A later /IM replaces an earlier one, and an /IM in last place,
        // with no name after it, is skipped.
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (equalsNoCase(parts[i], "/F")) {
                force = true;
            } else if (equalsNoCase(parts[i], "/IM") && i + 1 < parts.size()) {
                image = parts[++i];
            }
        }
        if (image.empty()) return {};
        // -x matches the whole process name and -u limits the match to this user's processes. So
        // "taskkill /F /IM Kelvo.exe" sends SIGKILL only to the user's own Kelvo.exe.
        return {
            "pkill", {force ? "-KILL" : "-TERM", "-x", "-u", std::to_string(getuid()), image}, {}};
    }
    return {};
}

ProcessCommand mapShellExecute(const ShellExecuteRequest& request) {
    if (!equalsNoCase(request.file, "cmd") && !equalsNoCase(request.file, "cmd.exe")) return {};
    auto parts = splitCommandLine(request.parameters);
    if (parts.size() < 2 || !equalsNoCase(parts[0], "/c")) return {};
    parts.erase(parts.begin());

    ProcessCommand command;
    // pkexec runs the program itself, so the program name goes along as its first argument.
    if (equalsNoCase(request.verb, "runas")) {
        command.program = "pkexec";
        command.arguments = parts;
    } else {
        command.program = parts[0];
        command.arguments.assign(parts.begin() + 1, parts.end());
    }
    // A drive root of the client's platform is this platform's root.
    const auto& dir = request.directory;
    // Matches two or three characters with a colon second, as in "C:" or "C:\"; any other folder
    // is passed on unchanged.
    const bool driveRoot = dir.size() <= 3 && dir.size() >= 2 && dir[1] == ':';
    command.workingFolder = driveRoot ? "/" : dir;
    return command;
}

bool PosixLauncher::startDetached(const ProcessCommand& command, const Observer& observer) {
    if (command.program.empty()) {
        if (observer) observer(command, -1, ENOENT);
        return false;
    }

    // argv points into these strings, so they must live until posix_spawnp returns. The first
    // entry is the program name, and the list ends in a null pointer.
    std::vector<std::string> argvStore;
    argvStore.reserve(command.arguments.size() + 1);
    argvStore.push_back(command.program);
    argvStore.insert(argvStore.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!command.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, command.workingFolder.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own, so the child outlives the updater's end.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number instead of setting errno; that number
    // is what the observer receives.
    const int rc =
        posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (observer) observer(command, -1, rc);
        return false;
    }

    // Nobody waits for the child, but it must not stay a zombie while the
    // updater lives on: a detached thread reaps it.
    std::thread([pid, command, observer] {
        int status = 0;
        pid_t reaped;
        // waitpid is retried only when a signal interrupts it. Any other failure leaves reaped
        // negative, and the observer is not called.
        while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == pid && observer) observer(command, status, 0);
    }).detach();
    return true;
}

void PosixLauncher::Shell(const std::string& commandLine, int /*windowStyle*/) {
    startDetached(mapCommandLine(commandLine), m_observer);
}

void PosixLauncher::ShellExecute(const ShellExecuteRequest& request) {
    startDetached(mapShellExecute(request), m_observer);
}

std::filesystem::path applicationFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

}  // namespace kelvo
