#include "update/updaterun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "migration/contactsmigration.h"
#include "migration/dao/database.h"
#include "migration/dao/errorrule.h"
#include "migration/mastermigration.h"
#include "migration/pendingopen.h"
#include "update/commit/databaseswap.h"
#include "update/commit/fileinstall.h"
#include "update/commit/installplan.h"
#include "update/launcher.h"
#include "update/minisign.h"
#include "update/releaserecord.h"
#include "update/runreport.h"
#include "update/updatelog.h"

namespace kelvo {
namespace fs = std::filesystem;
using dao::journalOf;

namespace {

// The download table. The two new databases go straight into the application
// folder, where the migrations open them.
const UpdateRun::DownloadRow kExecutable = {"Dowloading new Kelvo.exe", "/kelvo/Kelvo.exe",
                                            "tmp/Kelvo.exe", "Kelvo.exe, Server Error, Try Later"};
const UpdateRun::DownloadRow kChangeLog = {"Dowloading new Log File", "/kelvo/ChangeLog.txt",
                                           "tmp/ChangeLog.txt",
                                           "Kelvo.exe, Server Error, Try Later"};
const UpdateRun::DownloadRow kDialerBase = {"Dowloading new DialerBase.mdb",
                                            "/kelvo/DialerBase.mdb", "tmp/DialerBase.mdb",
                                            "DialerBase.mdb, Server Error, Try Later"};
const UpdateRun::DownloadRow kMaster = {"Dowloading new Master.MDB", "/kelvo/MasterNew.MDB",
                                        "MasterNew.MDB", "Master.MDB, Server Error, Try Later"};
const UpdateRun::DownloadRow kContacts = {"Dowloading new Contacts.MDB", "/kelvo/ContactsNew.MDB",
                                          "ContactsNew.MDB",
                                          "Contacts.MDB, Server Error, Try Later"};

constexpr int kMinimizedFocus = 2;
constexpr int kNormalNoFocus = 4;
constexpr fs::perms kExecutableMode = fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec;
constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kFolderMode = kExecutableMode;

// Every file the run downloads. They are the run's own: until the commit
// phase puts them in place, nothing of the client refers to them.
const UpdateRun::DownloadRow* const kDownloads[] = {&kExecutable, &kChangeLog, &kDialerBase,
                                                    &kMaster, &kContacts};

// The downloads that are databases: the engine may keep a journal beside them.
bool isDatabase(const UpdateRun::DownloadRow& row) {
    return &row == &kMaster || &row == &kContacts;
}

// The signed release manifest and its minisign signature, beside the files.
constexpr const char* kManifestPath = "/kelvo/release.manifest";
constexpr const char* kSignaturePath = "/kelvo/release.manifest.minisig";

// The file's name on the server: what the manifest lists it under.
std::string serverName(const UpdateRun::DownloadRow& row) {
    return fs::path(row.serverPath).filename().string();
}

// Room a migration needs beyond the old file's size and the new file's (its
// rollback journal may hold a copy of every page the new file had): the
// engine's own files and the update log.
constexpr std::uintmax_t kMigrationReserve = 1024 * 1024;

std::uintmax_t sizeOrZero(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

}  // namespace

UpdateRun::UpdateRun(RunWindow& window, Launcher& launcher, UpdateLog& log, Settings settings)
    : m_window(window), m_launcher(launcher), m_log(log), m_settings(std::move(settings)) {
    m_settings.download.caFile = m_settings.server.caFile;
}

fs::path UpdateRun::local(const char* relative) const { return m_settings.appFolder / relative; }

bool UpdateRun::report(const std::string& message) {
    m_window.showMessage(message);
    m_window.yieldOnce();
    return !closed();
}

bool UpdateRun::closed() {
    if (!m_window.closeRequested()) return false;
    if (!m_closeLogged) m_log.warn("Close pressed: the run stops here, nothing more is replaced");
    m_closeLogged = true;
    return true;
}

void UpdateRun::stopBeforeCommit(const std::string& text) {
    removeRunFiles();
    stop(text);
}

// The new databases and their journals, and the staged files: the next run
// fetches them again, and meanwhile the user's disk has the room back.
void UpdateRun::removeRunFiles() {
    std::vector<fs::path> files;
    for (const DownloadRow* row : kDownloads) {
        files.push_back(local(row->localPath));
        if (isDatabase(*row)) files.push_back(journalOf(files.back()));
    }
    std::string removed;
    for (const auto& file : files) {
        std::error_code ec;
        const auto status = fs::symlink_status(file, ec);
        // A folder of that name is none of the run's.
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
        const std::string name = file.lexically_relative(m_settings.appFolder).string();
        if (::unlink(file.c_str()) == 0) {
            removed += (removed.empty() ? "" : ", ") + name;
        } else {
            const int error = errno;
            m_log.warn("could not remove " + name + ": " + std::generic_category().message(error));
        }
    }
    if (!removed.empty()) m_log.info("removed the run's own files: " + removed);
}

void UpdateRun::stop(const std::string& text) {
    m_log.error("the run stops with the dialog \"" + text + "\"");
    m_window.showDialog(text);
}

void UpdateRun::logTransfer(const Downloader::Transfer& transfer, const std::string& localPath) {
    const bool success = transfer.result == Downloader::kSuccess;
    std::string line = "download " + transfer.url + (localPath.empty() ? "" : " to " + localPath) +
                       ": " + Downloader::describe(transfer);
    if (!success) {
        line += " (" + std::to_string(transfer.bytes) + " bytes in " +
                std::to_string(std::lround(transfer.seconds * 1000)) + " ms)";
    }
    m_log.write(success ? UpdateLog::Level::Info : UpdateLog::Level::Error, line);
}

std::optional<ReleaseManifest> UpdateRun::acceptManifest(const std::string& manifest,
                                                         const std::string& signature,
                                                         std::string* why) {
    std::string error;
    const auto keys = parseMinisignKeys(m_settings.server.publicKeys, &error);
    if (!keys) {
        *why = "the build's release keys are not valid: " + error;
        return std::nullopt;
    }
    const SignatureCheck check = verifyMinisign(manifest, signature, *keys);
    if (!check.verified) {
        *why = "its signature: " + check.refusal;
        return std::nullopt;
    }
    std::vector<std::string> required;
    for (const DownloadRow* row : kDownloads) required.push_back(serverName(*row));
    auto parsed = ReleaseManifest::parse(manifest, required, &error);
    if (!parsed) {
        *why = "signed by key " + check.keyId + ", but not a manifest: " + error;
        return std::nullopt;
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (now >= parsed->expires) {
        *why = "release " + std::to_string(parsed->release) + " expired at " +
               utcText(parsed->expires) + " (now " + utcText(now) + ")";
        return std::nullopt;
    }
    const auto installed = ReleaseRecord::read(m_settings.appFolder, &error);
    if (!installed) {
        *why = "the record of the installed release cannot be trusted: " + error;
        return std::nullopt;
    }
    if (parsed->release < *installed) {
        *why = "release " + std::to_string(parsed->release) +
               " is older than the installed release " + std::to_string(*installed);
        return std::nullopt;
    }
    m_log.info("release manifest: release " + std::to_string(parsed->release) + ", expires " +
               utcText(parsed->expires) + ", signed by key " + check.keyId + " (trusted comment: " +
               check.trustedComment + "); installed release " + std::to_string(*installed));
    return parsed;
}

UpdateRun::Fetch UpdateRun::fetchManifest(Downloader& downloader) {
    std::string manifest;
    std::string signature;
    for (const auto& [path, body] :
         {std::pair{kManifestPath, &manifest}, {kSignaturePath, &signature}}) {
        const std::int32_t result = downloader.Fetch("https://" + m_settings.server.host + path,
                                                     ReleaseManifest::kMaxBytes, *body);
        logTransfer(downloader.lastTransfer(), {});
        if (closed()) return Fetch::Closed;
        if (result != Downloader::kSuccess) {
            m_log.error("release manifest refused: it could not be fetched");
            return Fetch::Failed;
        }
    }
    std::string why;
    m_manifest = acceptManifest(manifest, signature, &why);
    if (!m_manifest) {
        m_log.error("release manifest refused: " + why);
        return Fetch::Failed;
    }
    return Fetch::Done;
}

UpdateRun::Fetch UpdateRun::fetch(std::optional<Downloader>& downloader, const DownloadRow& row) {
    if (!report(row.message)) return Fetch::Closed;
    if (!downloader) {
        downloader.emplace(m_settings.download);
        // The window stays live during a transfer; Close aborts it.
        downloader->setIdleCallback([this] {
            m_window.yieldOnce();
            return !m_window.closeRequested();
        });
    }
    Downloader::Expected expected;
    if (!m_settings.server.publicKeys.empty()) {
        if (!m_manifest) {
            const Fetch manifest = fetchManifest(*downloader);
            if (manifest == Fetch::Failed) stopBeforeCommit(row.failureText);
            if (manifest != Fetch::Done) return manifest;
        }
        // Every file of the table is listed: the manifest was refused otherwise.
        const ReleaseManifest::Entry* entry = m_manifest->find(serverName(row));
        expected = {static_cast<std::int64_t>(entry->length), entry->sha256};
    }
    const fs::path localPath = local(row.localPath);
    // A journal that a killed client left beside its database belongs to the
    // file being replaced and must not be played back into the new one.
    Downloader::BeforeReplace beforeReplace;
    if (isDatabase(row)) {
        beforeReplace = {[localPath] { return removeStaleJournal(localPath); },
                         journalOf(localPath).string()};
    }
    const std::int32_t result =
        downloader->Download("https://" + m_settings.server.host + row.serverPath,
                             localPath.string(), expected, beforeReplace);
    logTransfer(downloader->lastTransfer(), row.localPath);
    if (closed()) return Fetch::Closed;
    if (result == Downloader::kSuccess) return Fetch::Done;
    stopBeforeCommit(row.failureText);
    return Fetch::Failed;
}

bool UpdateRun::roomForMigration(const fs::path& oldFile, const fs::path& newFile) {
    std::error_code ec;
    const auto space = fs::space(m_settings.appFolder, ec);
    // Only a courtesy: a migration that runs out of room fails all the same.
    if (ec) return true;
    const std::uintmax_t needed = sizeOrZero(oldFile) + sizeOrZero(newFile) + kMigrationReserve;
    if (space.available >= needed) return true;
    m_log.error("not enough free space for the migration of " + oldFile.filename().string() + ": " +
                std::to_string(needed) + " bytes needed, " + std::to_string(space.available) +
                " bytes free");
    return false;
}

bool UpdateRun::migrate(const std::string& file, const DownloadRow& download, Migration migration,
                        std::optional<dao::Database> userFile, InstallPlan& plan) {
    if (!report("Migrating " + file)) return false;
    if (!roomForMigration(local(file.c_str()), local(download.localPath))) {
        stopBeforeCommit(file + ", Migration Error, Try Later");
        return false;
    }
    const MigrationResult result = migration(m_settings.appFolder, std::move(userFile));
    for (const auto& line : describeMigration(file, result)) {
        m_log.write(result.ready ? UpdateLog::Level::Info : UpdateLog::Level::Warn, line);
    }
    if (!report("Migrating " + file + ", Done")) return false;
    if (!result.ready) {
        stopBeforeCommit(file + ", Migration Error, Try Later");
        return false;
    }
    planDatabaseSwap(plan, result);
    return true;
}

UpdateRun::Probe UpdateRun::probeLayout(PendingOpen& userFile, const char* table,
                                        const std::function<bool(dao::Recordset&)>& test) {
    Probe probe;
    bool found = false;
    dao::RunTimeError error;
    // A file that is missing, or lacks the table or what the test looks
    // for, is not the new layout: the download and migration that follow
    // then tell what is wrong with it. A failure of the engine is no answer.
    const auto look = [&] {
        probe.userFile = userFile.take();
        dao::Recordset records = probe.userFile->OpenRecordset(table);
        found = test(records);
    };
    if (userFile.wait(&error) == 0 && dao::resumeNext(look, &error) == 0) {
        probe.layout = found ? Layout::New : Layout::Old;
        return probe;
    }
    // A file that did not open is opened again by the migration, which
    // meets what the probe met.
    if (dao::errorKind(error.number) != dao::ErrorKind::Failure) {
        probe.layout = Layout::Old;
        return probe;
    }
    const std::string file = userFile.path().filename().string();
    m_log.error("the layout of " + file + " could not be told: (error " +
                std::to_string(error.number) + ") " + error.description);
    probe.layout = Layout::Unknown;
    return probe;
}

namespace {

bool hasField(dao::Recordset& records, std::string_view name) {
    for (std::size_t i = 0; i < records.fieldCount(); ++i) {
        if (equalsNoCase(records.Fields(i).Name(), name)) return true;
    }
    return false;
}

}  // namespace

// An earlier run that stopped inside its commit phase may have put the new
// Master.MDB in place already: its Account table then has the new address
// field and not the old one. Migrating it again would add its rows twice.
UpdateRun::Probe UpdateRun::masterLayout(PendingOpen& userFile) {
    return probeLayout(userFile, "Account", [](dao::Recordset& account) {
        return hasField(account, "PhonebookInternalURL") && !hasField(account, "PhonebookURL");
    });
}

// Setting the index "DialNumber" on the Contacts table succeeds only on the
// new layout.
UpdateRun::Probe UpdateRun::contactsLayout(PendingOpen& userFile) {
    return probeLayout(userFile, "Contacts", [](dao::Recordset& contacts) {
        contacts.setIndex("DialNumber");
        return true;
    });
}

bool UpdateRun::updateDatabase(std::optional<Downloader>& downloader, const std::string& file,
                               Probe probe, const DownloadRow& download, Migration migration,
                               InstallPlan& plan) {
    switch (probe.layout) {
        case Layout::New:
            m_log.info(file +
                       " already has the new layout: its download and migration are skipped");
            return true;
        case Layout::Unknown:
            stopBeforeCommit(file + ", Migration Error, Try Later");
            return false;
        case Layout::Old:
            break;
    }
    return fetch(downloader, download) == Fetch::Done &&
           migrate(file, download, migration, std::move(probe.userFile), plan);
}

void UpdateRun::prepareFolders() {
    const fs::path staging = local("tmp");
    if (::mkdir(staging.c_str(), 0755) == 0) {
        std::error_code ignored;
        fs::permissions(staging, kFolderMode, fs::perm_options::replace, ignored);
    }
    for (const DownloadRow* row : kDownloads) {
        Downloader::removeLeftovers(local(row->localPath).string());
    }
}

void UpdateRun::TimerUpdate_Timer() {
    m_window.disableTimer();
    m_log.info("ending the client: taskkill /F /IM Kelvo.exe");
    m_launcher.Shell("taskkill /F /IM Kelvo.exe", kMinimizedFocus);
    prepareFolders();
    // Opening a database derives its key from the password, slow work of the
    // same length for any file: the user's two files are opened now, beside
    // the downloads, and each open serves its layout probe and its migration.
    // The client may not have ended yet: its lock is waited for (PendingOpen
    // tries once more after a lock), and its journal is played back. Each
    // file stays open until its migration ends; a client started again
    // meanwhile cannot write to it, and what it wrote would be lost with the
    // old file anyway.
    PendingOpen masterFile(local("Master.MDB"));
    PendingOpen contactsFile(local("Contacts.MDB"));

    // One download component for the run, made on first use.
    std::optional<Downloader> downloader;
    // What the commit phase will put in place, once everything is ready.
    InstallPlan plan;

    if (fetch(downloader, kExecutable) != Fetch::Done) return;
    if (fetch(downloader, kChangeLog) != Fetch::Done) return;
    if (fetch(downloader, kDialerBase) != Fetch::Done) return;

    if (!updateDatabase(downloader, "Master.MDB", masterLayout(masterFile), kMaster,
                        migrateMasterDatabase, plan)) {
        return;
    }
    if (!updateDatabase(downloader, "Contacts.MDB", contactsLayout(contactsFile), kContacts,
                        migrateContactsDatabase, plan)) {
        return;
    }

    // The commit phase: the chat log folders and the databases (added by
    // the migrations), then the executable, the change log and the dialer
    // database.
    plan.installFile(local("tmp/Kelvo.exe"), local("Kelvo.exe"), kExecutableMode);
    plan.installFile(local("tmp/ChangeLog.txt"), local("ChangeLog.txt"), kFileMode);
    plan.installFile(local("tmp/DialerBase.mdb"), local("DialerBase.mdb"), kFileMode);
    // Last: a run stopped before it is finished by the next, which the same
    // release number does not refuse.
    if (m_manifest) {
        plan.writeFile(ReleaseRecord::path(m_settings.appFolder),
                       ReleaseRecord::text(m_manifest->release), kFileMode,
                       "the record of release " + std::to_string(m_manifest->release));
    }
    plan.setObserver(
        [this](const InstallPlan::Step& step, InstallPlan::Outcome outcome, std::error_code error) {
            m_log.write(outcome == InstallPlan::Outcome::Failed ? UpdateLog::Level::Error
                                                                : UpdateLog::Level::Info,
                        "commit: " + describeStep(step, outcome, error));
        });
    if (!plan.check()) {
        m_log.error("commit: refused before the first change; nothing was replaced");
        stopBeforeCommit(std::string("Kelvo.exe, Install Error, Try Later"));
        return;
    }
    if (!plan.apply()) {
        stop(std::string("Kelvo.exe, Install Error, Try Later"));
        return;
    }

    m_log.info("the run succeeded: dialog \"Update Completed Successfully\"");
    m_window.showDialog(std::string("Update Completed Successfully"));
    m_launcher.Shell("Notepad.exe " + local("ChangeLog.txt").string(), kNormalNoFocus);
    m_window.endProgram();
}

}  // namespace kelvo
