#include "update/updaterun.h"

#include <optional>

#include "migration/contactsmigration.h"
#include "migration/dbengine.h"
#include "migration/errorrule.h"
#include "migration/mastermigration.h"
#include "migration/schemafile.h"
#include "ui/sfmsgboxtarn.h"
#include "ui/tarn.h"
#include "update/fileinstall.h"
#include "update/launcher.h"

namespace kelvo {
namespace fs = std::filesystem;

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

}  // namespace

UpdateRun::UpdateRun(Tarn& window, Launcher& launcher, Settings settings)
    : m_window(window), m_launcher(launcher), m_settings(std::move(settings)) {
    m_settings.download.caFile = m_settings.server.caFile;
}

fs::path UpdateRun::local(const char* relative) const { return m_settings.appFolder / relative; }

bool UpdateRun::report(const QString& message) {
    m_window.setMessage(message);
    m_window.yieldOnce();
    return !m_window.closeRequested();
}

void UpdateRun::showMessageBox(const QString& text) {
    auto& box = SFMSGBoxTarn::instance();
    box.setTitleCaption(QStringLiteral("Message"));
    box.setMessageText(text);
    box.showModal();
}

UpdateRun::Fetch UpdateRun::fetch(std::optional<Downloader>& downloader, const DownloadRow& row) {
    if (!report(QString::fromUtf8(row.message))) return Fetch::Closed;
    if (!downloader) {
        downloader.emplace(m_settings.download);
        // The window stays live during a transfer; Close aborts it.
        downloader->setIdleCallback([this] {
            m_window.yieldOnce();
            return !m_window.closeRequested();
        });
    }
    const std::int32_t result = downloader->Download(
        "https://" + m_settings.server.host + row.serverPath, local(row.localPath).string());
    if (m_window.closeRequested()) return Fetch::Closed;
    if (result == Downloader::kSuccess) return Fetch::Done;
    showMessageBox(QString::fromUtf8(row.failureText));
    return Fetch::Failed;
}

bool UpdateRun::migrate(const QString& file, bool (*migration)(const fs::path&) noexcept) {
    if (!report("Migrating " + file)) return false;
    const bool inPlace = migration(m_settings.appFolder);
    if (!report("Migrating " + file + ", Done")) return false;
    if (!inPlace) {
        // The executable stays the old one, so the client keeps the file it can read.
        showMessageBox(file + ", Migration Error, Try Later");
        return false;
    }
    return true;
}

// Setting the index "DialNumber" on the Contacts table succeeds only on the
// new layout; any error on the way (no such index, no such table, a file
// that cannot be opened) means the old layout.
bool UpdateRun::contactsHasNewLayout() {
    std::optional<dao::Database> db;
    std::optional<dao::Recordset> contacts;
    dao::resumeNext([&] {
        db.emplace(dao::DBEngine::instance().Workspaces(0).OpenDatabase(
            local("Contacts.MDB").string(), false, false, dao::kClientConnect));
    });
    dao::resumeNext(
        [&] { contacts.emplace(db.value().OpenRecordset("Contacts", dao::dbOpenTable)); });
    const long error = dao::resumeNext([&] { contacts.value().setIndex("DialNumber"); });
    dao::resumeNext([&] { contacts.value().Close(); });
    dao::resumeNext([&] { db.value().Close(); });
    return error == 0;
}

void UpdateRun::TimerUpdate_Timer() {
    m_window.disableTimer();
    m_launcher.Shell("taskkill /F /IM Kelvo.exe", kMinimizedFocus);

    // One download component for the run, made on first use.
    std::optional<Downloader> downloader;
    std::error_code ignored;

    if (fetch(downloader, kExecutable) != Fetch::Done) return;
    if (fetch(downloader, kChangeLog) != Fetch::Done) return;
    if (fetch(downloader, kDialerBase) != Fetch::Done) return;
    installStagedFile(local("tmp/DialerBase.mdb"), local("DialerBase.mdb"), kFileMode);
    fs::remove(local("tmp/DialerBase.mdb"), ignored);

    if (fetch(downloader, kMaster) != Fetch::Done) return;
    if (!migrate("Master.MDB", migrateMasterDatabase)) return;

    if (!contactsHasNewLayout()) {
        if (fetch(downloader, kContacts) != Fetch::Done) return;
        if (!migrate("Contacts.MDB", migrateContactsDatabase)) return;
    }

    // A client left without its executable is the one failure that must not
    // be reported as success.
    if (!installStagedFile(local("tmp/Kelvo.exe"), local("Kelvo.exe"), kExecutableMode)) {
        showMessageBox(QStringLiteral("Kelvo.exe, Install Error, Try Later"));
        return;
    }
    installStagedFile(local("tmp/ChangeLog.txt"), local("ChangeLog.txt"), kFileMode);
    fs::remove(local("tmp/ChangeLog.txt"), ignored);

    showMessageBox(QStringLiteral("Update Completed Successfully"));
    m_launcher.Shell("Notepad.exe " + local("ChangeLog.txt").string(), kNormalNoFocus);
    m_window.endProgram();
}

}  // namespace kelvo
