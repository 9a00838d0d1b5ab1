#pragma once
// What the migration tests share: schema texts to derive old layouts from,
// file contents and folder trees to compare, and child processes in which a
// migration is killed half-way or runs out of file size at its commit.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daotestfolder.h"
#include "migration/migrationresult.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"
#include "update/commit/databaseswap.h"
#include "update/commit/installplan.h"

namespace migrationtest {

// What the update run's commit phase does with a migration's result: when it
// is ready, its folder moves and the swap. Returns whether the new file now
// stands under the old name.
inline bool migrateAndCommit(const kelvo::MigrationResult& result) {
    if (!result.ready) return false;
    kelvo::InstallPlan plan;
    planDatabaseSwap(plan, result);
    return plan.check() && plan.apply();
}

using kelvo::test::readFile;
using kelvo::test::readFileOrEmpty;
using kelvo::test::writeFile;

// Bytes that no database engine takes for a database.
inline void writeGarbage(const std::filesystem::path& file) {
    std::mt19937 gen(11);
    std::string bytes;
    for (int i = 0; i < 8192; ++i) bytes += static_cast<char>(gen());
    writeFile(file, bytes);
}

// The text of a schema file of the project.
inline std::string schemaText(const std::string& schema) {
    return readFile(std::filesystem::path(KELVO_SCHEMA_DIR) / (schema + ".sql"));
}

// `text` with one exact piece replaced; throws when the piece is not there,
// so that a changed schema file cannot quietly void a test.
inline std::string replaced(std::string text, const std::string& piece,
                            const std::string& replacement) {
    const auto at = text.find(piece);
    if (at == std::string::npos) throw std::logic_error("not in the schema: " + piece);
    return text.replace(at, piece.size(), replacement);
}

// `schema` without the table `table` and what follows it up to the next
// blank line (its indexes).
inline std::string withoutTable(const std::string& schema, const std::string& table) {
    const auto start = schema.find("CREATE TABLE \"" + table + "\"");
    if (start == std::string::npos) throw std::logic_error("no table " + table + " in the schema");
    const auto end = schema.find("\n\n", start);
    return schema.substr(0, start) + (end == std::string::npos ? "" : schema.substr(end + 2));
}

// Overwrites a stretch inside the last pages of a database file: the pages
// of the rows added last. The file still opens; reading those rows fails.
inline void damageLastPages(const std::filesystem::path& file) {
    const auto size = std::filesystem::file_size(file);
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size - 3 * 4096 + 200));
    out.write(std::string(64, '\x5a').data(), 64);
}

// An old Master Account record with every field set, none to the table's
// default, so that a field carried wrongly or not at all shows.
inline Record oldAccount(const std::string& name, int n) {
    const std::string s = std::to_string(n);
    return {{"AccountName", name},
            {"AccountEnabled", false},
            {"Extension", "10" + s},
            {"UserName", "user" + s},
            {"DisplayName", "Display " + name},
            {"Domain", "sip" + s + ".example"},
            {"PresenceState", n + 1},
            {"Channels", n + 4},
            {"LoginPassword", "secret-" + name},
            {"VMCode", "*9" + s},
            {"DialTimeOut", 40 + n},
            {"ChatNIK", "nik-" + name},
            {"NikColor", 255 + n},
            {"ContactsColor", 65280 + n},
            {"DateColor", 1 + n},
            {"ReadDateColor", 2 + n},
            {"DateTimeFontSize", 11 + n},
            {"MessageFontSize", 13 + n},
            {"ShowHistory", false},
            {"ShowCDRHistory", n % 2 == 0},
            {"PhonebookURL", "https://pb.example/" + name},
            {"ChatbookURL", "https://chat.example/" + name},
            {"PauseURL", "https://pause.example/" + name},
            {"DialerURL", "https://dialer.example/" + name},
            {"ProfileName", "Sales" + s},
            {"Skin", "Dark" + s},
            {"LastDialNumber", "555" + s},
            {"CmdOnIncoming", "in.cmd " + name},
            {"CmdOnOutgoing", "out.cmd " + name},
            {"Options", "opt;" + name}};
}

// Folders with files in them (relative name -> content), made as needed.
inline void makeFolder(const std::filesystem::path& folder,
                       const std::map<std::string, std::string>& files = {}) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, content] : files) {
        std::filesystem::create_directories((folder / name).parent_path());
        writeFile(folder / name, content);
    }
}

using kelvo::test::folderTree;

inline ino_t inodeOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Runs `migrate` in a child process and kills it (SIGKILL) as soon as
// `journal` appears: the migration has then written its first row into the
// new file and has more to do. Returns whether the child died by the kill
// (and not because it had finished).
inline bool killOnceWriting(const std::filesystem::path& journal,
                            const std::function<bool()>& migrate) {
    kelvo::test::Child child([&] { return migrate() ? 0 : 1; });
    if (child.pid() < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (!std::filesystem::exists(journal, ec) && std::chrono::steady_clock::now() < deadline) {
        if (child.poll()) return false;  // finished unkilled
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    child.signal(SIGKILL);
    const auto status = child.wait(std::chrono::seconds(60));
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

// Runs `migrate` in a child process whose files may not grow past
// `limit` bytes, so that the commit of a new file that must grow fails.
// Returns the migration's result (-1 when the child did not exit normally).
inline int migrateWithFileSizeLimit(rlim_t limit, const std::function<bool()>& migrate) {
    kelvo::test::Child child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        setrlimit(RLIMIT_FSIZE, &size);
        return migrate() ? 1 : 0;
    });
    const auto status = child.wait(std::chrono::seconds(60));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The names deleted from a folder while it is watched (inotify IN_DELETE).
class DeleteWatch {
  public:
    explicit DeleteWatch(const std::filesystem::path& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd < 0 || inotify_add_watch(m_fd, folder.c_str(), IN_DELETE) < 0) {
            throw std::runtime_error("inotify is not available");
        }
    }
    ~DeleteWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    DeleteWatch(const DeleteWatch&) = delete;
    DeleteWatch& operator=(const DeleteWatch&) = delete;

    std::vector<std::string> deletedNames() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

  private:
    int m_fd;
};

}  // namespace migrationtest
