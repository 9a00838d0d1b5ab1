// Copies the rows of a 12-field table from one database into another through
// the record-set layer, and the same rows with one INSERT INTO ... SELECT over
// an attached database in one transaction (the floor: with the fields named,
// as a migration between two layouts must; and with SELECT *, which lets the
// engine copy raw records between identical tables). Each copy runs in a
// child process of its own, so that its peak memory can be read.
//
//   dao_copy_bench [rows...]      default: 50000 200000
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "migration/dao/connection.h"
#include "migration/dao/dbengine.h"
#include "migration/dao/schemafile.h"

namespace fs = std::filesystem;
namespace bench = kelvo::bench;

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
    auto db = bench::openClientDatabase(file);
    db.Execute(bench::series(rows) +
               "INSERT INTO Wide (AccountName, Phone, Name, Nickname, \"Group\", IconURL, "
               "WaitingMSG, State, Enabled, Balance, LastMessage) SELECT 'account' || (i % 7), "
               "'+34 91 ' || i, 'Contact number ' || i, 'nick' || i, 'Group ' || (i % 13), "
               "'https://cdn.example/icons/' || i || '.png', i % 5, i % 3, i % 2, i * 0.25, "
               "'Last message of the conversation with contact ' || i FROM n");
    db.Close();
}

void copyThroughLayer(const fs::path& from, const fs::path& to) {
    auto oldDb = bench::openClientDatabase(from);
    auto newDb = bench::openClientDatabase(to);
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

void floorCopy(const fs::path& from, const fs::path& to, const std::string& insert) {
    const auto db = bench::openAttached(to, from);
    bench::exec(db.get(), "BEGIN; " + insert + "; COMMIT;");
}

// The floor as a migration writes it: named fields.
void copyFloor(const fs::path& from, const fs::path& to) {
    const std::string fields = bench::joined(
        bench::quoted(std::vector<std::string>(std::begin(kFields), std::end(kFields))));
    floorCopy(from, to,
              "INSERT INTO main.Wide (" + fields + ") SELECT " + fields + " FROM old.Wide");
}

// Identical tables let the engine copy whole records without decoding them.
void copyFloorRaw(const fs::path& from, const fs::path& to) {
    floorCopy(from, to, "INSERT INTO main.Wide SELECT * FROM old.Wide");
}

// Runs one copy into a fresh new-schema file, in a child process.
template <class Copy>
bench::ChildRun measure(const fs::path& folder, const fs::path& from, Copy copy) {
    const fs::path to = folder / "new.MDB";
    fs::remove(to);
    dao::createDatabase(to, kSchema, dao::kClientPassword);
    auto run = bench::runInChild([&] { copy(from, to); });
    if (!run.succeeded()) {
        std::fprintf(stderr, "copy failed\n");
        std::exit(1);
    }
    return run;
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
        bench::ChildRun layer, floor, raw;
        layer.seconds = floor.seconds = raw.seconds = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto l = measure(folder, from, copyThroughLayer);
            const auto f = measure(folder, from, copyFloor);
            const auto r = measure(folder, from, copyFloorRaw);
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
