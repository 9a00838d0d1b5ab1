#pragma once
// A client's application folder as the updater finds it, an update server
// with the new files, and recording stand-ins for the programs that the
// updater starts (pkill, xdg-open) first on PATH. Shared by the run tests.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "migration/dao/schemafile.h"
#include "tests/support/releasesigner.h"
#include "tests/support/tempdir.h"
#include "tests/support/testhttpsserver.h"

namespace kelvo::test {

inline std::string schemaFile(const std::string& name) {
    return std::string(KELVO_SCHEMA_DIR) + "/" + name + ".sql";
}

// A database made from a schema, with SQL run on it.
inline void makeDatabase(const std::string& path, const std::string& schema,
                         const std::string& sql = {}) {
    dao::createDatabaseFromSchema(path, schemaFile(schema));
    if (sql.empty()) return;
    auto db = dao::openClientDatabase(path);
    db.Execute(sql);
    db.Close();
}

inline std::string databaseBytes(const std::string& schema, const std::string& sql = {}) {
    TempDir folder("kelvo-db");
    const std::string path = folder.file("db.MDB");
    makeDatabase(path, schema, sql);
    return readFile(path);
}

// A folder of recording programs: each appends its arguments, one line per
// start, to <folder>/<name>.log.
class RecordingPrograms {
  public:
    RecordingPrograms() : m_folder("kelvo-bin") {
        for (const char* name : {"pkill", "xdg-open"}) {
            const std::string program = m_folder.file(name);
            writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log(name) + "'\n");
            ::chmod(program.c_str(), 0755);
        }
    }
    const std::string& folder() const { return m_folder.path(); }
    std::string log(const std::string& name) const { return m_folder.path() + "/" + name + ".log"; }

    // What was recorded for a program, waiting a little for detached starts.
    std::string recorded(const std::string& name, std::chrono::milliseconds wait) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!fileExists(log(name)) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fileExists(log(name)) ? readFile(log(name)) : std::string();
    }

  private:
    TempDir m_folder;
};

// The old client: its files in a folder with the staging folder tmp, and
// the update server with the new ones.
struct ClientFolder {
    TempDir app{"kelvo-app"};

    ClientFolder() {
        std::filesystem::create_directory(app.file("tmp"));
        writeFile(app.file("Kelvo.exe"), "old executable");
        ::chmod(app.file("Kelvo.exe").c_str(), 0750);
        writeFile(app.file("ChangeLog.txt"), "old change log");
        writeFile(app.file("DialerBase.mdb"), "old dialer database");
        makeDatabase(app.file("Master.MDB"), "master_old",
                     "INSERT INTO Account (AccountName, Extension, PhonebookURL) VALUES "
                     "('alice', '201', 'https://pb.example/alice');"
                     "INSERT INTO Settings (AccountName, Password) VALUES ('alice', 'pw');");
        // A mode no new file gets by default: the swap must carry it over.
        ::chmod(app.file("Master.MDB").c_str(), 0640);
        makeDatabase(app.file("Contacts.MDB"), "contacts_old",
                     "INSERT INTO Contacts (AccountName, Prefix, Phone, Name) VALUES "
                     "('alice', '9', '42', 'Bob');");
        std::filesystem::create_directories(app.file("chat/logs/alice"));
        writeFile(app.file("chat/logs/alice/2026-12.log"), "alice's chats");
    }
};

// The new release's five files by their names on the server, in the order
// the run fetches them.
inline std::vector<std::pair<std::string, std::string>> newReleaseFiles() {
    return {{"Kelvo.exe", "new executable"},
            {"ChangeLog.txt", "new change log"},
            {"DialerBase.mdb", "new dialer database"},
            {"MasterNew.MDB",
             databaseBytes("master_new", "INSERT INTO Settings (Language) VALUES ('en');")},
            {"ContactsNew.MDB", databaseBytes("contacts_new")}};
}

inline void serveFiles(TestHttpsServer& server,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) server.serve("/kelvo/" + name, bytes);
}

inline void serveNewRelease(TestHttpsServer& server) { serveFiles(server, newReleaseFiles()); }

// Where a signed release's manifest and the manifest's signature lie.
inline const std::string kManifestPath = "/kelvo/release.manifest";
inline const std::string kSignaturePath = kManifestPath + ".minisig";

// A manifest's expiry a month from now, in whole seconds.
inline std::chrono::sys_seconds aMonthFromNow() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
           std::chrono::days(30);
}

// Serves a manifest text and its signature by `key`.
inline void serveSignedManifest(TestHttpsServer& server, const std::string& manifest,
                                const SigningKey& key = releaseKey1(),
                                const SignOptions& options = {}) {
    server.serve(kManifestPath, manifest);
    server.serve(kSignaturePath, signMinisign(manifest, key, options));
}

// Serves a signed release: its files, and their manifest as release number
// `release`, valid for a month, signed by `key`.
inline void serveSignedRelease(TestHttpsServer& server,
                               const std::vector<std::pair<std::string, std::string>>& files,
                               std::uint64_t release, const SigningKey& key = releaseKey1()) {
    serveFiles(server, files);
    serveSignedManifest(server, manifestText(release, aMonthFromNow(), files), key);
}

}  // namespace kelvo::test
