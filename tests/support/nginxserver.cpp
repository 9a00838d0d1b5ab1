/*
 * Runs nginx as a foreground child that serves a folder over loopback HTTPS on two ports, the
 * second also offering HTTP/2. The constructor reads nginx -V for the version and the modules
 * built out. Then, per attempt, it picks two free ports, writes nginx.conf into the private folder
 * and calls start, trying again with new ports when nginx reports the address in use. start forks
 * and execs nginx, then polls until the pid file appears, the child exits, or a deadline passes.
 * stop sends SIGTERM, then SIGKILL, and reaps; m_pid holds the running child or -1, which makes
 * stop do nothing.
 */
#include "tests/support/nginxserver.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/uniquefd.h"
#include "tests/support/tempdir.h"

namespace kelvo::test {
namespace {

using Clock = std::chrono::steady_clock;

// A port found free can be taken by another program before nginx binds it;
// nginx then fails and is started again on other ports.
constexpr int kStartAttempts = 5;
// How long start polls for the pid file before stopping nginx and throwing.
constexpr auto kStartTimeout = std::chrono::seconds(15);
// How long stop waits after SIGTERM before sending SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(10);

// The temporary folders of the modules that have one. nginx makes them at
// start-up, by default under /var/lib/nginx; a build without one of these
// modules (--without-http_<name>_module; the client body is always there)
// refuses its directive.
constexpr std::array<const char*, 5> kTempPathModules{"client_body", "proxy", "fastcgi", "uwsgi",
                                                      "scgi"};

// What the program writes to its standard error and output together (nginx
// -V writes to standard error); throws when it cannot be started.
std::string programOutput(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of other programs this process starts; dup2 in the child makes
    // copies without the flag, so the program still writes into the pipe.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    // In the child, output and errors both go into the pipe. An exec failure exits with 127, which
    // the parent turns into the exception below.
    if (pid == 0) {
        ::dup2(writeEnd.get(), STDOUT_FILENO);
        ::dup2(writeEnd.get(), STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The parent's write end must close, or read would never see end of file after the child
    // exits.
    writeEnd.reset();
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        // EINTR is retried; end of file (0) or any other error ends the reading.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // The child is reaped only after all its output is read, so it never blocks on a full pipe.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal throws as well as a non-zero exit, with whatever the program printed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " could not be run: " + output);
    }
    return output;
}

// {major, minor, patch} from "nginx version: nginx/1.22.1 ...".
std::array<int, 3> parseVersion(const std::string& text, std::string* version) {
    const std::string marker = "nginx/";
    const auto at = text.find(marker);
    if (at == std::string::npos) throw std::runtime_error("nginx -V told no version: " + text);
    // Reads up to the first character that is neither a digit nor a dot: "nginx/1.22.1 (Debian)"
    // gives "1.22.1". An npos end takes the rest of the text, since substr clamps the length.
    const auto end = text.find_first_not_of("0123456789.", at + marker.size());
    *version = text.substr(at + marker.size(), end - at - marker.size());
    std::array<int, 3> numbers{0, 0, 0};
    std::stringstream stream(*version);
    std::string number;
    // Missing parts stay 0 and extra ones are ignored: "1.25" gives {1,25,0}.
    for (std::size_t i = 0; i < numbers.size() && std::getline(stream, number, '.'); ++i) {
        numbers[i] = std::atoi(number.c_str());
    }
    return numbers;
}

// Two distinct loopback ports that were free a moment ago.
std::array<int, 2> freePorts() {
    // Both sockets stay open until return, so the kernel cannot hand out the same port twice. They
    // close with the array, leaving the ports free but open to the race that kStartAttempts
    // covers.
    std::array<UniqueFd, 2> sockets;
    std::array<int, 2> ports{};
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i] = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, read back by getsockname.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (!sockets[i] ||
            ::bind(sockets[i].get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(sockets[i].get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot find a free loopback port");
        }
        ports[i] = ntohs(address.sin_port);
    }
    return ports;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The directive that lets the worker read the benchmark's private folders:
// nginx started by root runs its worker as "nobody" otherwise. Meaningless
// (and ignored with a warning) when not root.
std::string userDirective() {
    if (::geteuid() != 0) return {};
    // The names of the effective user and group. Either lookup failing drops the directive, and
    // nginx keeps its default.
    const passwd* user = ::getpwuid(::geteuid());
    const group* userGroup = ::getgrgid(::getegid());
    if (user == nullptr || userGroup == nullptr) return {};
    return std::string("user ") + user->pw_name + " " + userGroup->gr_name + ";\n";
}

}  // namespace

NginxServer::NginxServer(const Options& options) : m_folder(options.folder) {
    const std::string about = programOutput({options.program, "-V"});
    const auto version = parseVersion(about, &m_version);
    // Since 1.25.1 HTTP/2 is a server's setting ("http2 on;"); before it was a
    // parameter of the listen directive.
    const bool http2Directive = version >= std::array<int, 3>{1, 25, 1};

    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const auto ports = freePorts();
        const std::string f = m_folder + "/";
        // With daemon off, nginx stays this process's child, so waitpid can see it exit.
        std::string config = "daemon off;\nmaster_process on;\nworker_processes 1;\n";
        config += "pid " + quoted(f + "nginx.pid") + ";\n";
        config += "lock_file " + quoted(f + "nginx.lock") + ";\n";
        config += "error_log " + quoted(f + "error.log") + " warn;\n";
        config += userDirective();
        config += "events { worker_connections 64; }\n";
        config += "http {\n";
        config += "  types { application/octet-stream bin; }\n";
        config += "  default_type application/octet-stream;\n";
        config += "  sendfile on;\n  tcp_nopush on;\n";
        // lastRequest returns these four fields verbatim, in this order.
        config += "  log_format bench '$server_port $server_protocol $status $body_bytes_sent';\n";
        config += "  access_log " + quoted(f + "access.log") + " bench;\n";
        for (const std::string module : kTempPathModules) {
            // Modules that nginx -V lists as built without are skipped, since nginx would refuse
            // their directive. mkdir's result is ignored because a later attempt finds the folder
            // already made.
            if (about.find("--without-http_" + module + "_module") != std::string::npos) continue;
            ::mkdir((f + module).c_str(), 0700);
            config += "  " + module + "_temp_path " + quoted(f + module) + ";\n";
        }
        // Pass 0 is the HTTP/1.1 server on ports[0]. Pass 1 enables HTTP/2 on ports[1], either as
        // a listen parameter or as a directive, depending on the version.
        for (int http2 = 0; http2 < 2; ++http2) {
            config += "  server {\n";
            config += "    listen 127.0.0.1:" + std::to_string(ports[http2]) + " ssl";
            config += http2 && !http2Directive ? " http2;\n" : ";\n";
            if (http2 && http2Directive) config += "    http2 on;\n";
            config += "    server_name localhost;\n";
            config += "    ssl_certificate " + quoted(options.certificate) + ";\n";
            config += "    ssl_certificate_key " + quoted(options.key) + ";\n";
            config += "    root " + quoted(options.root) + ";\n";
            config += "  }\n";
        }
        config += "}\n";
        // The configuration is rewritten on each attempt with that attempt's ports.
        writeFile(f + "nginx.conf", config);
        // start returns false only for "Address already in use"; any other failure throws out of
        // this loop.
        if (start(options, ports[0], ports[1])) return;
    }
    throw std::runtime_error("nginx found no free port in " + std::to_string(kStartAttempts) +
                             " attempts; see " + m_folder + "/error.log");
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start(const Options& options, int http1Port, int http2Port) {
    const std::string prefix = m_folder + "/";
    const std::string pidFile = prefix + "nginx.pid";
    ::unlink(pidFile.c_str());
    ::unlink((prefix + "error.log").c_str());
    std::vector<std::string> argv{
        options.program, "-p", prefix, "-c", prefix + "nginx.conf", "-e", prefix + "error.log"};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork for nginx");
    if (pid == 0) {
        // A benchmark that is killed takes its server with it: nginx stops
        // its worker and exits on SIGTERM.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the death signal would never come; the child
        // then quits instead of starting an orphaned nginx.
        if (::getppid() != parent) ::_exit(1);
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Only standard input is replaced; output and errors are inherited from this process.
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    m_pid = pid;

    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        int status = 0;
        // A child that exits before writing its pid file has failed. It is reaped here, and m_pid
        // is reset so that stop does nothing.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            const std::string log = errorLog();
            if (log.find("Address already in use") != std::string::npos) return false;
            throw std::runtime_error("nginx did not start (" + prefix + "error.log):\n" + log);
        }
        // nginx writes its pid file once its listening sockets are bound.
        if (!readFileOrEmpty(pidFile).empty()) {
            m_http1Port = http1Port;
            m_http2Port = http2Port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a timeout the child is stopped and reaped before throwing, so no nginx is left running.
    stop();
    throw std::runtime_error("nginx did not start in time (" + prefix + "error.log):\n" +
                             errorLog());
}

void NginxServer::stop() noexcept {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + kStopTimeout;
    int status = 0;
    // waitpid returns 0 while the child runs. It returns the pid once the child is reaped, or -1
    // on error, and either ends the loop.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The reset makes a second call, such as the destructor after a failed start, do nothing.
    m_pid = -1;
}

std::string NginxServer::errorLog() const { return readFileOrEmpty(m_folder + "/error.log"); }

std::string NginxServer::lastRequest() const {
    // Reads the whole log and keeps its last non-empty line; a missing log gives an empty string.
    std::ifstream log(m_folder + "/access.log");
    std::string line, last;
    while (std::getline(log, line)) {
        if (!line.empty()) last = line;
    }
    return last;
}

}  // namespace kelvo::test
