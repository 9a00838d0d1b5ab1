// Download throughput and memory against the curl command line.
//
// Serves files of a few sizes over loopback HTTPS and fetches each one
// alternately with Downloader::Download (in a child process of this program,
// with an idle callback as the updater has) and with `curl`, several rounds
// each, from two servers:
//   - the project's update server (tools/updateserver), HTTP/1.1, as the demo
//     and the tests serve; it is slower than both clients, so this run shows
//     the server's pace more than theirs;
//   - nginx (Debian's nginx-light), started by this program on free loopback
//     ports with a certificate it makes (see NginxServer), over HTTP/1.1 and
//     over HTTP/2, with curl given --http1.1 or --http2 to match. It keeps up
//     with either client, so there the clients' own costs show.
// Each transfer's protocol is checked in nginx's log before it is measured.
// Prints, per server, protocol and size, the best and median wall times,
// the median CPU time and the peak resident memory (ru_maxrss) of each child,
// and the ratios of Download to curl.
//
// Signed mode: the update run of a build with a release key downloads each
// file against the exact length and SHA-256 that its signed manifest names,
// hashing the body as it streams. The "Download signed" row is the same
// Download given the file's length and SHA-256 (computed here beforehand,
// outside the timing), run in the same rounds as the unsigned Download and
// curl, the three in turn with the first place rotating, so that
// Download signed/unsigned compares runs made side by side under the same
// load. Besides the ratios of the best and of the median times it prints
// the median of the rounds' own ratios, which a burst of load on one round
// moves least. Each child reports its Download result; a signed run counts
// only when it was kSuccess, and a warm-up run with one bit of the hash
// flipped must be refused as kWrongHash with no file left, so that the
// signed row is known to hash.
//
// Durability: Download flushes the file to disk (and its folder after the
// rename) before it returns, as the update run needs; curl does not, and its
// bytes may still sit in the page cache when it exits. The "curl+fsync" row
// adds an fsync of curl's output, timed right after curl ends, so that both
// sides end with the bytes on disk; Download/(curl+fsync) is the comparison
// at equal durability, and Download/curl, which charges Download for its
// flush, is printed beside it.
//
// usage: download_bench [--sizes 64,256] [--rounds 5] [--servers project,nginx] [--dir FOLDER]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "bench/support/benchsupport.h"
#include "tests/support/certificateauthority.h"
#include "tests/support/nginxserver.h"
#include "tests/support/tempdir.h"
#include "update/download/downloader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;

double fsyncSeconds(const std::string& path) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Incompressible, reproducible content, written in 1 MiB pieces.
void makeFile(const std::string& path, std::int64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(kMiB / 8);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(bytes);
    for (std::int64_t written = 0; written < bytes; written += kMiB) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(kMiB, bytes - written)));
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool sameContent(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(kMiB), bb(kMiB);
    while (fa && fb) {
        fa.read(ba.data(), kMiB);
        fb.read(bb.data(), kMiB);
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return fa.eof() && fb.eof();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The child side: one Download, against `expected` when it is given. Prints
// the result value on standard output; exit status 0 on success.
int downloadChild(const std::string& url, const std::string& dest, const std::string& caFile,
                  const kelvo::Downloader::Expected& expected) {
    kelvo::Downloader::Options options;
    options.caFile = caFile;
    options.maxFileBytes = std::int64_t{4} << 30;
    kelvo::Downloader downloader(options);
    long idleCalls = 0;
    downloader.setIdleCallback([&idleCalls] {
        ++idleCalls;
        return true;
    });
    const std::int32_t result = downloader.Download(url, dest, expected);
    std::printf("%d\n", result);
    if (result != kelvo::Downloader::kSuccess) return 1;
    return idleCalls > 0 ? 0 : 3;
}

// Whether nothing of a download to `dest` is left in its folder: neither
// the file nor a temporary one beside it.
bool nothingLeftOf(const std::string& dest) {
    const fs::path path(dest);
    const std::string part = "." + path.filename().string() + ".part";
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        const std::string entryName = entry.path().filename().string();
        if (entryName == path.filename() || entryName.rfind(part, 0) == 0) return false;
    }
    return true;
}

// The Download result a child printed; throws when it printed none.
std::int32_t childResult(const kelvo::bench::ChildRun& run) {
    char* end = nullptr;
    const long result = std::strtol(run.output.c_str(), &end, 10);
    if (end == run.output.c_str()) throw std::runtime_error("a Download child gave no result");
    return static_cast<std::int32_t>(result);
}

// The file's SHA-256, read in 1 MiB pieces.
kelvo::Sha256::Digest fileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(kMiB);
    kelvo::Sha256 hash;
    while (in) {
        in.read(buffer.data(), kMiB);
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    const auto digest = hash.final();
    if (!in.eof() || !digest) throw std::runtime_error("cannot hash " + path);
    return *digest;
}

class ServerProcess {
  public:
    explicit ServerProcess(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid < 0) throw std::runtime_error("cannot start " + arguments[0]);
        if (m_pid == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

  private:
    pid_t m_pid = -1;
};

// One server and protocol to measure both tools against.
struct Case {
    std::string server;       // "project", "nginx"
    std::string protocol;     // "HTTP/1.1", "HTTP/2"
    std::string origin;       // "https://127.0.0.1:PORT"
    std::string curlVersion;  // curl's option for the protocol
    // Tells whether the transfer just made used the protocol; throws when
    // not. Empty: not checked (the project's server speaks HTTP/1.1 only).
    std::function<void(const std::string& tool)> checkProtocol;
};

struct Options {
    std::vector<std::int64_t> sizesMiB{64, 256};
    int rounds = 5;
    bool project = true;
    bool nginx = true;
};

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void measureCase(const Case& c, const Options& options, const std::string& self,
                 const std::string& root, const std::string& ca, const std::string& dest) {
    for (auto size : options.sizesMiB) {
        const std::string name = "/kelvo/file-" + std::to_string(size) + ".bin";
        const std::string url = c.origin + name;
        // What a signed manifest would say of the file; a copy with one bit
        // flipped for the check that the signed run hashes.
        const std::string length = std::to_string(size * kMiB);
        const auto digest = fileSha256(root + name);
        auto flipped = digest;
        flipped[0] ^= 1;
        enum Tool { kDownload, kSigned, kCurl, kTools };
        const char* const toolNames[kTools] = {"Download", "Download signed", "curl"};
        const std::vector<std::string> commands[kTools] = {
            {self, "--child", url, dest, ca},
            {self, "--child", url, dest, ca, length, kelvo::Sha256::hex(digest)},
            {"curl", "-sS", "--fail", c.curlVersion, "--cacert", ca, "-o", dest, url}};
        // A run counts when the child succeeded, and a signed one when its
        // Download said kSuccess (checked after the timing).
        auto succeeded = [](int tool, const kelvo::bench::ChildRun& run) {
            return run.succeeded() &&
                   (tool != kSigned || childResult(run) == kelvo::Downloader::kSuccess);
        };
        // Warm-up (page cache, server workers), and a check of the bytes and
        // of the protocol.
        for (int tool = 0; tool < kTools; ++tool) {
            const auto warm = kelvo::bench::runProgram(commands[tool]);
            if (!succeeded(tool, warm) || !sameContent(dest, root + name)) {
                throw std::runtime_error(std::string(toolNames[tool]) + " did not deliver " + url +
                                         ": " + warm.output);
            }
            if (c.checkProtocol) c.checkProtocol(toolNames[tool]);
            fs::remove(dest);
        }
        const auto refused = kelvo::bench::runProgram(
            {self, "--child", url, dest, ca, length, kelvo::Sha256::hex(flipped)});
        if (childResult(refused) != kelvo::Downloader::kWrongHash || !nothingLeftOf(dest)) {
            throw std::runtime_error("Download signed took " + url + " against a wrong hash");
        }

        std::vector<double> times[kTools], cpu[kTools], curlSynced, signedRatios;
        long rss[kTools] = {};
        for (int round = 0; round < options.rounds; ++round) {
            double seconds[kTools] = {};
            for (int step = 0; step < kTools; ++step) {
                const int tool = (round + step) % kTools;  // rotate who goes first
                const auto run = kelvo::bench::runProgram(commands[tool]);
                if (!succeeded(tool, run)) {
                    throw std::runtime_error(std::string(toolNames[tool]) + " of " + url +
                                             " failed: " + run.output);
                }
                if (tool == kCurl) curlSynced.push_back(run.seconds + fsyncSeconds(dest));
                seconds[tool] = run.seconds;
                times[tool].push_back(run.seconds);
                cpu[tool].push_back(run.cpuSeconds);
                rss[tool] = std::max(rss[tool], run.peakKiB);
                fs::remove(dest);
            }
            signedRatios.push_back(seconds[kSigned] / seconds[kDownload]);
        }
        const std::string label = c.server + " " + c.protocol;
        auto row = [&](const char* tool, const std::vector<double>& wall,
                       const std::vector<double>& toolCpu, long toolRss) {
            std::printf("%-17s %5lld MiB %-15s %8.3f %8.3f %9.1f %8.3f %12ld\n", label.c_str(),
                        static_cast<long long>(size), tool, best(wall), median(wall),
                        static_cast<double>(size * kMiB) / best(wall) / 1e6, median(toolCpu),
                        toolRss);
        };
        for (int tool = 0; tool < kTools; ++tool) {
            row(toolNames[tool], times[tool], cpu[tool], rss[tool]);
        }
        row("curl+fsync", curlSynced, cpu[kCurl], rss[kCurl]);
        const auto& download = times[kDownload];
        const auto& curl = times[kCurl];
        std::printf(
            "%-17s %5lld MiB Download/(curl+fsync): best %.3f, median %.3f; Download/curl: best "
            "%.3f, median %.3f\n",
            label.c_str(), static_cast<long long>(size), best(download) / best(curlSynced),
            median(download) / median(curlSynced), best(download) / best(curl),
            median(download) / median(curl));
        std::printf(
            "%-17s %5lld MiB Download signed/unsigned: best %.3f, median %.3f, median of the "
            "rounds' ratios %.3f\n",
            label.c_str(), static_cast<long long>(size), best(times[kSigned]) / best(download),
            median(times[kSigned]) / median(download), median(signedRatios));
        std::fflush(stdout);
    }
}

// Throws unless nginx's last logged request came over `protocol` on `port`
// and was answered 200.
void checkNginxRequest(const kelvo::test::NginxServer& nginx, int port, const std::string& protocol,
                       const std::string& tool) {
    const std::string last = nginx.lastRequest();
    const std::string expected = std::to_string(port) + " " + protocol + " 200 ";
    if (last.rfind(expected, 0) != 0) {
        throw std::runtime_error(tool + ": nginx logged \"" + last + "\", not \"" + expected +
                                 "...\"");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 7) && std::strcmp(argv[1], "--child") == 0) {
        kelvo::Downloader::Expected expected;
        if (argc == 7) {
            expected.length = std::atoll(argv[5]);
            expected.sha256 = kelvo::Sha256::parseHex(argv[6]);
            if (!expected.sha256) return 2;
        }
        return downloadChild(argv[2], argv[3], argv[4], expected);
    }

    Options options;
    std::string parent;
    auto usage = [] {
        std::fprintf(stderr,
                     "usage: download_bench [--sizes 64,256] [--rounds 5] "
                     "[--servers project,nginx] [--dir F]\n");
        return 2;
    };
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        if (option == "--sizes") {
            options.sizesMiB.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) {
                options.sizesMiB.push_back(std::max(1LL, std::atoll(item.c_str())));
            }
        } else if (option == "--rounds") {
            options.rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--servers") {
            const std::string servers = std::string(",") + argv[i + 1] + ",";
            options.project = servers.find(",project,") != std::string::npos;
            options.nginx = servers.find(",nginx,") != std::string::npos;
        } else if (option == "--dir") {
            parent = argv[i + 1];
        } else {
            return usage();
        }
    }
    if (options.sizesMiB.empty() || (!options.project && !options.nginx)) return usage();
    if (!parent.empty()) ::setenv("TMPDIR", parent.c_str(), 1);

    try {
        kelvo::test::TempDir work("kelvo-download-bench");
        const std::string root = work.file("root");
        fs::create_directories(root + "/kelvo");
        kelvo::test::CertificateAuthority authority("Kelvo Bench CA");
        const std::string ca = work.file("ca.pem");
        authority.writeCertificate(ca);
        authority.issueServerCertificate({"127.0.0.1", "localhost"}, work.file("server.pem"),
                                         work.file("server-key.pem"));
        for (auto size : options.sizesMiB) {
            makeFile(root + "/kelvo/file-" + std::to_string(size) + ".bin", size * kMiB);
        }

        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string dest = work.file("downloaded.bin");
        std::printf("download_bench: %d rounds per size, files in %s, %s\n", options.rounds,
                    work.path().c_str(), curl_version());
        std::printf("%-17s %9s %-15s %8s %8s %9s %8s %12s\n", "server", "size", "tool", "best s",
                    "median s", "MB/s best", "CPU s", "peak RSS KiB");
        // fork, not posix_spawn: a vfork-style child shares this process's memory
        // until exec, and the kernel carries that high-water mark into the
        // child's peak; a forked child starts from this process's pages only,
        // which this floor row (the same start of /bin/true) shows.
        const kelvo::bench::ChildRun floor = kelvo::bench::runProgram({"true"});
        std::printf("%-17s %9s %-15s %8s %8s %9s %8s %12ld\n", "-", "-", "floor", "-", "-", "-",
                    "-", floor.peakKiB);

        if (options.project) {
            const std::string portFile = work.file("port");
            ServerProcess server({KELVO_UPDATESERVER_PROGRAM, "--root", root, "--cert",
                                  work.file("server.pem"), "--key", work.file("server-key.pem"),
                                  "--port-file", portFile, "--quiet"});
            int port = -1;
            for (int i = 0; i < 1000 && port < 0; ++i) {
                if (kelvo::test::fileExists(portFile)) {
                    port = std::stoi(kelvo::test::readFile(portFile));
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (port < 0) throw std::runtime_error("the update server did not start");
            measureCase({"project",
                         "HTTP/1.1",
                         "https://127.0.0.1:" + std::to_string(port),
                         "--http1.1",
                         {}},
                        options, self, root, ca, dest);
        }

        if (options.nginx) {
            const std::string nginxFolder = work.file("nginx");
            fs::create_directories(nginxFolder);
            const kelvo::test::NginxServer nginx(
                {"nginx", root, work.file("server.pem"), work.file("server-key.pem"), nginxFolder});
            std::printf("nginx %s on ports %d (HTTP/1.1) and %d (HTTP/2)\n",
                        nginx.version().c_str(), nginx.http1Port(), nginx.http2Port());
            for (const bool http2 : {false, true}) {
                const int port = http2 ? nginx.http2Port() : nginx.http1Port();
                const std::string logged = http2 ? "HTTP/2.0" : "HTTP/1.1";
                measureCase(
                    {"nginx", http2 ? "HTTP/2" : "HTTP/1.1",
                     "https://127.0.0.1:" + std::to_string(port), http2 ? "--http2" : "--http1.1",
                     [&nginx, port, logged](const std::string& tool) {
                         checkNginxRequest(nginx, port, logged, tool);
                     }},
                    options, self, root, ca, dest);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "download_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
