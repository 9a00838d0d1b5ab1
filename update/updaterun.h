#pragma once
// The update run: the updater's whole job, performed once when the progress
// window's timer first ticks. It ends the running client, downloads the new
// executable, change log and dialer database into the staging folder tmp;
// unless Master.MDB already has the new layout, downloads the new Master
// database and has it migrated; unless Contacts.MDB already has the new
// layout, does the same for the Contacts database. Only then, in one commit
// phase, it puts everything in place: the chat log folders, Master.MDB,
// Contacts.MDB, the executable, the change log and the dialer database, one
// rename each. It reports success in the message box dialog, opens the
// change log and ends the program.
//
// Until the commit phase nothing of the client changes, so a run that stops
// before it (a failed download, a refused or failed migration, too little
// room, Close, a kill) leaves the client as it was; one that stops with its
// dialog also removes what it downloaded, to give the room back. A run
// stopped inside the commit phase is finished by the next run, which skips
// the databases already in the new layout.
//
// A build that pins release keys (ServerConfig::publicKeys) installs only
// what their holder signed: before its first download the run fetches the
// release manifest and its minisign signature, and refuses them unless the
// signature verifies under a pinned key, the manifest has not expired and
// its release is not older than the one recorded in the application folder
// (ReleaseRecord). Every file is then fetched against the manifest's length
// and SHA-256, and the commit phase ends by recording the release. A refused
// manifest stops the run as a failed first download does.
//
// Every step writes its message into the window's message line and yields
// once, so the window repaints and its Close button works; Close ends the
// program and no further step runs. A failed download, migration or install
// is reported in the dialog and stops the run: the window then stays open,
// idle, until it is closed. Nothing here throws.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "migration/dao/database.h"
#include "migration/migrationresult.h"
#include "update/buildconfig.h"
#include "update/download/downloader.h"
#include "update/releasemanifest.h"
#include "update/runwindow.h"

namespace dao {
class Recordset;
}

namespace kelvo {

class InstallPlan;
class PendingOpen;
class Launcher;
class UpdateLog;

class UpdateRun {
  public:
    struct Settings {
        std::filesystem::path appFolder;  // the client's folder, holding tmp/
        ServerConfig server;              // the download server and the CA it is trusted by
        Downloader::Options download;     // bounds of one transfer (caFile comes from server)
    };

    // One row of the download table.
    struct DownloadRow {
        const char* message;      // reported before the download
        const char* serverPath;   // "/kelvo/Kelvo.exe"
        const char* localPath;    // relative to the application folder
        const char* failureText;  // shown in the dialog when the download fails
    };

    // The window, the launcher and the log must outlive the run. The log is
    // told what the run does and why it stops.
    UpdateRun(RunWindow& window, Launcher& launcher, UpdateLog& log, Settings settings);

    // The run, from the first tick to the end of the program.
    void TimerUpdate_Timer();

  private:
    enum class Fetch { Done, Failed, Closed };
    // A migration, given the user's file when the layout probe opened it.
    using Migration = MigrationResult (*)(const std::filesystem::path& appFolder,
                                          std::optional<dao::Database> userFile) noexcept;

    // Writes the message line and yields once; false once Close was pressed.
    bool report(const std::string& message);
    // Whether Close was pressed (logged the first time it is seen).
    bool closed();
    // Logs why the run stops and shows `text` in the dialog.
    void stop(const std::string& text);
    // The same, for a run that stops before anything of the client changed:
    // first the run's own files go (removeRunFiles).
    void stopBeforeCommit(const std::string& text);
    // Removes what the run downloaded, wherever it got to: the staged files,
    // the new databases and their journals. Never a file of the client's.
    void removeRunFiles();
    // Whether the application folder's file system has room to migrate
    // `oldFile` into `newFile`; logs what is short when it has not.
    bool roomForMigration(const std::filesystem::path& oldFile,
                          const std::filesystem::path& newFile);
    Fetch fetch(std::optional<Downloader>& downloader, const DownloadRow& row);
    // Logs what one transfer did; `localPath` is empty for a file kept in memory.
    void logTransfer(const Downloader::Transfer& transfer, const std::string& localPath);
    // Fetches the signed release manifest and its signature into m_manifest,
    // once they are accepted.
    Fetch fetchManifest(Downloader& downloader);
    // Whether `manifest` and `signature` may be trusted and are for a release
    // that may be installed here; when not, the reason in *why.
    std::optional<ReleaseManifest> acceptManifest(const std::string& manifest,
                                                  const std::string& signature, std::string* why);
    // Reports "Migrating <file>", checks the room for it, runs the migration
    // into the file that `download` fetched, reports "..., Done"; when there
    // is no room or the new file is not ready to replace the old one, says so
    // in the dialog. Otherwise adds the swap to `plan`. True when the run
    // goes on.
    bool migrate(const std::string& file, const DownloadRow& download, Migration migration,
                 std::optional<dao::Database> userFile, InstallPlan& plan);
    // What a layout probe found.
    enum class Layout {
        New,      // the file opens, has `table`, and the test finds the new layout
        Old,      // it does not: a missing file, table or index, or the old fields
        Unknown,  // the engine failed on the way (a read error, a damaged file)
    };
    // What a layout probe found, and the user's file that it opened, kept
    // open for the migration so that its key is derived once in the run.
    struct Probe {
        Layout layout = Layout::Unknown;
        std::optional<dao::Database> userFile;
    };
    // Probes the layout of the file that `userFile` opens, logging why when
    // it cannot tell.
    Probe probeLayout(PendingOpen& userFile, const char* table,
                      const std::function<bool(dao::Recordset&)>& test);
    Probe masterLayout(PendingOpen& userFile);
    Probe contactsLayout(PendingOpen& userFile);
    // Skips a database already in the new layout, or fetches and migrates it;
    // a probe that cannot tell stops the run before anything changes, since
    // migrating a file of the new layout again would lose what only it holds.
    // True when the run goes on.
    bool updateDatabase(std::optional<Downloader>& downloader, const std::string& file, Probe probe,
                        const DownloadRow& download, Migration migration, InstallPlan& plan);
    // The staging folder exists, and no temporary file of an earlier,
    // killed run's downloads is left.
    void prepareFolders();
    std::filesystem::path local(const char* relative) const;

    RunWindow& m_window;
    Launcher& m_launcher;
    UpdateLog& m_log;
    Settings m_settings;
    bool m_closeLogged = false;
    // The accepted release manifest; empty in a build without release keys,
    // and until it is fetched.
    std::optional<ReleaseManifest> m_manifest;
};

}  // namespace kelvo
