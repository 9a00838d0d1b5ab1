// The standalone update server: what a request path may reach, and the real
// program serving a folder over HTTPS until SIGTERM.
#include "tools/updateserver/updateserver.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/certificateauthority.h"
#include "tests/support/tempdir.h"
#include "update/download/downloader.h"

// Declared here so that posix_spawn can pass the test's own environment on to the server process.
extern char** environ;

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Lookup = UpdateServer::Lookup;

// root/kelvo/Kelvo.exe, root/kelvo/ChangeLog.txt, root/kelvo/empty.bin, a
// link inside root and one out of it, and a secret next to root.
struct ServedFolder {
    TempDir base{"kelvo-updateserver"};
    std::string root = base.file("root");
    // Starts as 300 000 zero bytes and is filled by the constructor, so the download check at the
    // end compares real content.
    std::string exe = std::string(300 * 1000, '\0');

    ServedFolder() {
        // Only the low byte of each value is kept; for example, i = 10 gives 1310 + 1 = 1311,
        // which becomes 1311 mod 256 = 31.
        for (std::size_t i = 0; i < exe.size(); ++i) exe[i] = static_cast<char>(i * 131 + i / 7);
        fs::create_directories(root + "/kelvo/sub");
        test::writeFile(root + "/kelvo/Kelvo.exe", exe);
        test::writeFile(root + "/kelvo/ChangeLog.txt", "1.2.3: fixes\n");
        test::writeFile(root + "/kelvo/empty.bin", "");
        test::writeFile(base.file("secret.txt"), "not for download\n");
        // Seen from root/kelvo, two levels up is base, so out.txt names base/secret.txt outside
        // the root, while in.exe below stays inside root/kelvo.
        fs::create_symlink("../../secret.txt", root + "/kelvo/out.txt");
        fs::create_symlink("Kelvo.exe", root + "/kelvo/in.exe");
    }
};

struct ResolveCase {
    std::string path;
    Lookup expected;
    // Compared only when `expected` is Lookup::File; the other rows leave it empty.
    std::string file;  // relative to the root, for Lookup::File
};

// Lets gtest show each case by its request path in test names and failures.
void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.path; }

class UpdateServerResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(UpdateServerResolve, MapsRequestPathsOntoFilesUnderTheRootOnly) {
    ServedFolder folder;
    // resolve gets the canonical root, so a temporary folder reached through a link still compares
    // equal to `resolved.file`.
    const fs::path realRoot = fs::canonical(folder.root);

    const auto resolved = UpdateServer::resolve(realRoot, GetParam().path);

    EXPECT_EQ(resolved.lookup, GetParam().expected);
    if (GetParam().expected == Lookup::File) {
        // The in.exe row expects kelvo/Kelvo.exe, so a link that stays inside the root resolves to
        // its target's path.
        EXPECT_EQ(resolved.file, realRoot / GetParam().file);
    }
}

// Repeated slashes and "." are accepted, and directories and missing files are NotFound. Any ".."
// segment is Refused, even one that ends back inside the root. So are backslashes, a link leading
// out, and a path without a leading slash.
INSTANTIATE_TEST_SUITE_P(
    Paths, UpdateServerResolve,
    ::testing::Values(ResolveCase{"/kelvo/Kelvo.exe", Lookup::File, "kelvo/Kelvo.exe"},
                      ResolveCase{"//kelvo/./ChangeLog.txt", Lookup::File, "kelvo/ChangeLog.txt"},
                      ResolveCase{"/kelvo/in.exe", Lookup::File, "kelvo/Kelvo.exe"},
                      ResolveCase{"/kelvo/missing.bin", Lookup::NotFound, ""},
                      ResolveCase{"/kelvo/", Lookup::NotFound, ""},
                      ResolveCase{"/kelvo/sub", Lookup::NotFound, ""},
                      ResolveCase{"/", Lookup::NotFound, ""},
                      ResolveCase{"/../secret.txt", Lookup::Refused, ""},
                      ResolveCase{"/kelvo/../kelvo/Kelvo.exe", Lookup::Refused, ""},
                      ResolveCase{"/kelvo/..", Lookup::Refused, ""},
                      ResolveCase{"/kelvo/out.txt", Lookup::Refused, ""},
                      ResolveCase{"/kelvo\\..\\..\\secret.txt", Lookup::Refused, ""},
                      ResolveCase{"kelvo/Kelvo.exe", Lookup::Refused, ""}));

// --- The program ------------------------------------------------------------

// The update server as a child process, ended by SIGTERM when the test is done.
class ServerProcess {
  public:
    // argv[0] is also the program path, and posix_spawn does no PATH search. If spawning fails,
    // m_pid stays -1, so started() is false and the destructor sends nothing.
    ServerProcess(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    // Covers a test that stops early at an ASSERT. After a successful terminate(), m_pid is -1 and
    // this does nothing.
    ~ServerProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }

    // Sends SIGTERM and waits up to 10 s; the exit status, or -1 when the
    // process did not end by itself.
    int terminate() {
        ::kill(m_pid, SIGTERM);
        // Polls 1000 times at 10 ms, about 10 s in all.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A death by signal becomes 128 plus the signal number; SIGTERM (15) gives 143. So
                // only a real exit(0) satisfies the test's check for 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // m_pid is kept, so the destructor still kills and reaps the process.
        return -1;
    }

  private:
    pid_t m_pid = -1;
};

// Waits about 10 s for the server to write its port number into the file; returns -1 if it never
// does.
int waitForPort(const std::string& portFile) {
    for (int i = 0; i < 1000; ++i) {
        if (test::fileExists(portFile)) return std::stoi(test::readFile(portFile));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

struct EasyCleanup {
    // Deleter that lets unique_ptr release the easy handle on every return path of rawRequest.
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};

// A request sent exactly as written (no removal of dot segments).
struct RawAnswer {
    long status = 0;
    std::string body;
};
// Leaves status 0 and an empty body when curl cannot be set up or the transfer fails.
RawAnswer rawRequest(const std::string& url, const std::string& caFile, const char* method) {
    RawAnswer answer;
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) return answer;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // Keeps "..", "//" and escapes in the path, so the server sees exactly what is written.
    curl_easy_setopt(easy.get(), CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, caFile.c_str());
    // Sends any method, including DELETE, over the same handle setup.
    curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(
        easy.get(), CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* body) -> std::size_t {
            static_cast<std::string*>(body)->append(data, size * count);
            // Returning the full size tells curl every byte was taken; any other value would abort
            // the transfer.
            return size * count;
        });
    if (curl_easy_perform(easy.get()) == CURLE_OK) {
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    }
    return answer;
}

TEST(UpdateServerProgram, ServesTheFolderAndEndsCleanlyOnSigterm) {
    ServedFolder folder;
    test::CertificateAuthority authority;
    const std::string ca = folder.base.file("ca.pem");
    const std::string cert = folder.base.file("server.pem");
    const std::string key = folder.base.file("server-key.pem");
    authority.writeCertificate(ca);
    authority.issueServerCertificate({"127.0.0.1", "localhost"}, cert, key);
    const std::string portFile = folder.base.file("port");

    // --port-file is where the server writes the port it listens on, which waitForPort reads.
    ServerProcess server({KELVO_UPDATESERVER_PROGRAM, "--root", folder.root, "--cert", cert,
                          "--key", key, "--port-file", portFile, "--quiet"});
    ASSERT_TRUE(server.started());
    const int port = waitForPort(portFile);
    ASSERT_GT(port, 0);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);

    // Kept apart from the served folder, so the empty.bin check cannot see the original file.
    TempDir downloads;
    {
        Downloader::Options options;
        options.caFile = ca;
        Downloader downloader(options);
        EXPECT_EQ(downloader.Download(base + "/kelvo/Kelvo.exe", downloads.file("Kelvo.exe")),
                  Downloader::kSuccess);
        // Served whole (a 200 with Content-Length 0), and refused by the
        // updater, which installs no empty file.
        EXPECT_EQ(downloader.Download(base + "/kelvo/empty.bin", downloads.file("empty.bin")),
                  Downloader::kEmptyBody);
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print two 300 000-byte strings.
    EXPECT_TRUE(test::readFile(downloads.file("Kelvo.exe")) == folder.exe);
    EXPECT_FALSE(test::fileExists(downloads.file("empty.bin")));

    struct Refusal {
        std::string path;
        const char* method;
        long status;
    };
    // Percent-encoded dots must also be refused with 403. A directory gives 404, and a method
    // other than GET gives 405.
    for (const auto& refusal : std::vector<Refusal>{
             {"/../secret.txt", "GET", 403},
             {"/kelvo/%2e%2e/%2E%2E/secret.txt", "GET", 403},
             {"/kelvo/out.txt", "GET", 403},
             {"/kelvo/", "GET", 404},
             {"/kelvo/missing.bin", "GET", 404},
             {"/kelvo/Kelvo.exe", "DELETE", 405},
         }) {
        const RawAnswer answer = rawRequest(base + refusal.path, ca, refusal.method);
        EXPECT_EQ(answer.status, refusal.status) << refusal.method << " " << refusal.path;
        // No refusal body may carry the secret's text.
        EXPECT_EQ(answer.body.find("not for download"), std::string::npos) << refusal.path;
        // Nor may it name Kelvo.exe, as a directory listing would.
        EXPECT_EQ(answer.body.find("Kelvo.exe"), std::string::npos) << "a listing";
    }
    // Checked on disk, because a 405 status alone does not show the file was left in place.
    EXPECT_TRUE(test::fileExists(folder.root + "/kelvo/Kelvo.exe"));  // DELETE did nothing

    // SIGTERM must lead to an ordinary exit with status 0, not death by the signal (143).
    EXPECT_EQ(server.terminate(), 0);
}

}  // namespace
}  // namespace kelvo
