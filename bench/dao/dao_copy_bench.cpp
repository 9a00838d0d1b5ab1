// Copies the rows of a 12-field table from one database into another through
// the record-set layer, and the same rows with one INSERT INTO ... SELECT over
// an attached database in one transaction (the floor: with the fields named,
// as a migration between two layouts must; and with SELECT *, which lets the
// engine copy raw records between identical tables). Each copy runs in a
// child process of its own, so that its peak memory can be read.
//
//   dao_copy_bench [rows...]      default: 50000 200000
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "migration/connection.h"
#include "migration/dbengine.h"
#include "migration/schemafile.h"

namespace fs = std::filesystem;

namespace {

const char* const kSchema = R"(
CREATE TABLE "Wide" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "Phone" TEXT(50),
  "Name" TEXT(100),
  "Nickname" TEXT(50),
  "Group" TEXT(50),
  "IconURL" TEXT(255),
  "WaitingMSG" LONG DEFAULT 0,
  "State" SHORT DEFAULT 0,
  "Enabled" YESNO DEFAULT 1,
  "Balance" CURRENCY DEFAULT 0,
  "LastMessage" LONGTEXT
);)";

const char* const kFields[] = {"ID",       "AccountName", "Phone",   "Name",
                               "Nickname", "Group",       "IconURL", "WaitingMSG",
                               "State",    "Enabled",     "Balance", "LastMessage"};

void fill(const fs::path& file, int rows) {
    auto db = dao::DBEngine::instance().Workspaces(0).OpenDatabase(file, false, false,
                                                                   dao::kClientConnect);
    db.Execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO Wide (AccountName, Phone, Name, Nickname, \"Group\", IconURL, WaitingMSG, "
        "State, Enabled, Balance, LastMessage) SELECT 'account' || (i % 7), '+34 91 ' || i, "
        "'Contact number ' || i, 'nick' || i, 'Group ' || (i % 13), "
        "'https://cdn.example/icons/' || i || '.png', i % 5, i % 3, i % 2, i * 0.25, "
        "'Last message of the conversation with contact ' || i FROM n");
    db.Close();
}

void copyThroughLayer(const fs::path& from, const fs::path& to) {
    auto& ws = dao::DBEngine::instance().Workspaces(0);
    auto oldDb = ws.OpenDatabase(from, false, false, dao::kClientConnect);
    auto newDb = ws.OpenDatabase(to, false, false, dao::kClientConnect);
    auto oldTable = oldDb.OpenRecordset("Wide", dao::dbOpenTable);
    auto newTable = newDb.OpenRecordset("Wide", dao::dbOpenTable);
    if (oldTable.RecordCount() > 0) {
        oldTable.MoveFirst();
        while (!oldTable.Eof()) {
            newTable.AddNew();
            for (const char* field : kFields)
                newTable.Fields(field) = oldTable.Fields(field).Value();
            newTable.Update(dao::dbUpdateRegular, false);
            oldTable.MoveNext();
        }
    }
    oldTable.Close();
    newTable.Close();
    oldDb.Close();
    newDb.Close();
}

std::string fieldList() {
    std::string list;
    for (const char* field : kFields)
        list += std::string(list.empty() ? "" : ", ") + "\"" + field + "\"";
    return list;
}

void floorCopy(const fs::path& from, const fs::path& to, const std::string& insert) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(to.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_key(db, dao::kClientPassword.data(), static_cast<int>(dao::kClientPassword.size()));
    const std::string sql = "ATTACH DATABASE '" + from.string() + "' AS old KEY '" +
                            dao::kClientPassword + "'; BEGIN; " + insert + "; COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "floor failed: %s\n", error);
        std::exit(1);
    }
    sqlite3_close(db);
}

// The floor as a migration writes it: named fields.
void copyFloor(const fs::path& from, const fs::path& to) {
    floorCopy(
        from, to,
        "INSERT INTO main.Wide (" + fieldList() + ") SELECT " + fieldList() + " FROM old.Wide");
}

// Identical tables let the engine copy whole records without decoding them.
void copyFloorRaw(const fs::path& from, const fs::path& to) {
    floorCopy(from, to, "INSERT INTO main.Wide SELECT * FROM old.Wide");
}

struct Measure {
    double seconds;
    double cpuSeconds;
    long peakKiB;
};

// Runs one copy into a fresh new-schema file, in a child process.
template <class Copy>
Measure measure(const fs::path& folder, const fs::path& from, Copy copy) {
    const fs::path to = folder / "new.MDB";
    fs::remove(to);
    dao::createDatabase(to, kSchema, dao::kClientPassword);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        copy(from, to);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "copy failed\n");
        std::exit(1);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {seconds, cpu, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {50000, 200000};

    const fs::path folder =
        fs::temp_directory_path() / ("kelvo-dao-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::printf("%10s %9s %9s %7s %11s %11s %9s %14s %14s\n", "rows", "layer s", "floor s", "ratio",
                "layer cpu s", "floor cpu s", "cpu ratio", "layer peak KiB", "floor peak KiB");
    for (int rows : sizes) {
        const fs::path from = folder / "old.MDB";
        fs::remove(from);
        dao::createDatabase(from, kSchema, dao::kClientPassword);
        fill(from, rows);
        // Best of three, the two copies alternating, so that both meet the same machine.
        Measure layer{1e9, 0, 0};
        Measure floor{1e9, 0, 0};
        Measure raw{1e9, 0, 0};
        for (int round = 0; round < 3; ++round) {
            const Measure l = measure(folder, from, copyThroughLayer);
            const Measure f = measure(folder, from, copyFloor);
            const Measure r = measure(folder, from, copyFloorRaw);
            if (l.seconds < layer.seconds) layer = l;
            if (f.seconds < floor.seconds) floor = f;
            if (r.seconds < raw.seconds) raw = r;
        }
        std::printf("%10d %9.3f %9.3f %7.2f %11.3f %11.3f %9.2f %14ld %14ld\n", rows, layer.seconds,
                    floor.seconds, layer.seconds / floor.seconds, layer.cpuSeconds,
                    floor.cpuSeconds, layer.cpuSeconds / floor.cpuSeconds, layer.peakKiB,
                    floor.peakKiB);
        std::printf("%10s raw-record floor (INSERT ... SELECT *): %.3f s, layer ratio %.2f\n", "",
                    raw.seconds, layer.seconds / raw.seconds);
    }
    fs::remove_all(folder);
    return 0;
}
