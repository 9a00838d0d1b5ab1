#include "migration/mastermigration.h"

#include <string>
#include <system_error>
#include <utility>

#include "base/foldersync.h"
#include "migration/dao/errorrule.h"
#include "migration/tablecopy.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Whether an account name can stand as one folder name under chat/logs and
// chat. Anything else (Null, empty, "." or "..", a path separator of either
// platform, a NUL) would name another place, so it is never joined into a
// path.
bool isPlainFolderName(const dao::Variant& name) {
    if (name.isNull()) return false;
    const std::string text = name.toText();
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

MasterMigration::MasterMigration(std::filesystem::path appFolder,
                                 std::optional<dao::Database> userFile)
    : m_appFolder(std::move(appFolder)),
      m_files(m_appFolder, "Master.MDB", "MasterNew.MDB", std::move(userFile)) {}

std::filesystem::path MasterMigration::chatFolder() const { return m_appFolder / "chat"; }
std::filesystem::path MasterMigration::chatLogFolder() const {
    return m_appFolder / "chat" / "logs";
}

// Every database statement below goes through dao::resumeNext, here or in
// DatabasePair and TableCopy, so each one fails on its own.
MigrationResult MasterMigration::run() noexcept {
    try {
        m_files.openBoth();
        checkNewFile();
        if (m_files.newFileComplete()) copyTables();
        m_files.closeOld();
        m_files.closeNew();
        if (isRealFolder(chatLogFolder())) m_files.report().emptiedFolder = chatLogFolder();
        return m_files.result();
    } catch (...) {
        // Only running out of memory gets here; nothing is ready.
        return {};
    }
}

// Checks every table before the first row is copied, so that a file that
// is not the new layout receives nothing. Each table is checked, even after
// one has failed, so that every gap is known.
void MasterMigration::checkNewFile() {
    m_files.checkNewTable("Account", [this](TableCopy& copy) { copyAccountFields(copy); });
    m_files.checkNewTable("FinalProfileCause", [](TableCopy& copy) {
        copyCauseFields(copy, "1", "Answer Call", "1.- Positive Final");
    });
    m_files.checkNewTable("Console", [this](TableCopy& copy) { copyConsoleFields(copy); });
    m_files.checkNewTable("Profile", [this](TableCopy& copy) { copyProfileFields(copy); });
    m_files.checkNewTable("SoftKey", [this](TableCopy& copy) { copySoftKeyFields(copy); });
    m_files.checkNewTable("Settings", [](TableCopy& copy) { copySettingsFields(copy); });
}

void MasterMigration::copyTables() {
    auto& oldAccount = m_files.oldTable();
    auto& newAccount = m_files.newTable();
    const long openError = m_files.openOldTable(oldAccount, "Account");
    m_files.openNewTable(newAccount, "Account");
    m_files.openNewTable(m_causes, "FinalProfileCause");
    m_seeding = false;
    attemptStatement(m_files.failure(), "FinalProfileCause", 0, "RecordCount",
                     [&] { m_seeding = opened(m_causes).RecordCount() == 0; });
    m_files.report().seeding = m_seeding;

    TableCopy accounts(oldAccount, newAccount, "Account", m_files.failure());
    m_causeCopy.emplace(oldAccount, m_causes, "FinalProfileCause", m_files.failure());
    // A Master.MDB that already has the new layout keeps the address under
    // its new name.
    m_phonebookSource =
        !accounts.oldHasField("PhonebookURL") && accounts.oldHasField("PhonebookInternalURL")
            ? "PhonebookInternalURL"
            : "PhonebookURL";
    m_account = 0;
    m_hasChatLogs = isRealFolder(chatLogFolder());
    const bool readToEnd = accounts.run([&] { copyAccountFields(accounts); },
                                        [&](bool stored) { runAccountSteps(accounts, stored); });
    m_files.noteOldTable("Account", openError, readToEnd, accounts.stats(), true);
    m_files.report().tables.push_back(
        {"FinalProfileCause", TableReport::Old::NotRead, 0, m_causeCopy->stats()});
    DatabasePair::closeTable(oldAccount);
    DatabasePair::closeTable(newAccount);
    DatabasePair::closeTable(m_causes);
    m_causeCopy.reset();

    m_files.copyTable("Console", [this](TableCopy& copy) { copyConsoleFields(copy); });
    m_files.copyTable("Profile", [this](TableCopy& copy) { copyProfileFields(copy); });
    m_files.copyTable("SoftKey", [this](TableCopy& copy) { copySoftKeyFields(copy); });
    copySettings();
}

void MasterMigration::copyAccountFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("AccountEnabled");
    copy.field("Extension");
    copy.field("UserName");
    copy.field("DisplayName");
    copy.field("Domain");
    copy.field("PresenceState");
    copy.field("Channels");
    copy.field("LoginPassword");
    copy.field("VMCode");
    copy.field("DialTimeOut");
    copy.field("ChatNIK");
    copy.field("NikColor");
    copy.field("ContactsColor");
    copy.field("DateColor");
    copy.field("ReadDateColor");
    copy.field("DateTimeFontSize");
    copy.field("MessageFontSize");
    copy.field("ShowHistory");
    copy.field("ShowCDRHistory");
    copy.field("PhonebookInternalURL", m_phonebookSource);
    copy.field("ChatbookURL");
    copy.field("PauseURL");
    copy.field("DialerURL");
    copy.field("ProfileName");
    copy.field("Skin");
    copy.field("LastDialNumber");
    copy.field("CmdOnIncoming");
    copy.field("CmdOnOutgoing");
    copy.field("Options");
}

// After each account's update, whether or not it stored the row.
void MasterMigration::runAccountSteps(TableCopy& copy, bool stored) {
    ++m_account;
    if (m_seeding) {
        addFinalProfileCause("1", "Answer Call", "1.- Positive Final");
        addFinalProfileCause("0", "Drop Call", "2.- Negative Final");
        addFinalProfileCause("0", "Call Later", "3.- Call Later");
    }
    noteChatLogFolder(copy, stored);
}

// The old table stands on the account: its AccountName is field-copied.
void MasterMigration::addFinalProfileCause(const char* isDefault, const char* description,
                                           const char* finalType) {
    TableCopy& cause = *m_causeCopy;
    cause.addRecord([&] { copyCauseFields(cause, isDefault, description, finalType); });
}

void MasterMigration::copyCauseFields(TableCopy& copy, const char* isDefault,
                                      const char* description, const char* finalType) {
    copy.field("AccountName");
    copy.set("ProfileName", "Default");
    copy.set("Default", isDefault);
    copy.set("FinalDescription", description);
    copy.set("FinalType", finalType);
}

// The account's log folder moves to chat/ when the new file takes Master.MDB's
// place, and only for an account whose row the new Account table stored: the
// client looks for the folders of its own accounts only. A folder that stays
// is reported by the account's place in the table, never by its name.
void MasterMigration::noteChatLogFolder(TableCopy& copy, bool stored) {
    if (!m_hasChatLogs) return;
    dao::Variant name;
    if (dao::resumeNext([&] { name = copy.old("AccountName"); }) != 0) return;
    auto& left = m_files.report().foldersLeft;
    if (!isPlainFolderName(name)) {
        left.emplace_back(m_account, "the account name is no plain folder name");
        return;
    }
    const std::string folder = name.toText();
    if (!isRealFolder(chatLogFolder() / folder)) return;  // the account has no chat log
    if (!stored) {
        left.emplace_back(m_account, "the new Account table did not store the account");
        return;
    }
    m_files.report().folderMoves.push_back(
        {chatLogFolder() / folder, chatFolder() / folder, m_account});
}

void MasterMigration::copyConsoleFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("Key");
    copy.field("UserID");
    copy.field("Type");
    copy.field("Label");
    copy.field("ToolTip");
    copy.field("BlindTransfer");
    copy.field("Options");
}

void MasterMigration::copyProfileFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("ProfileName");
    copy.field("ServerProfileURL");
    copy.field("Options");
}

void MasterMigration::copySoftKeyFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("ProfileName");
    copy.field("Key");
    copy.field("KeyType");
    copy.field("KeyValue1");
    copy.field("KeyValue2");
    copy.field("Label1");
    copy.field("Label2");
    copy.field("ToolTipTitle");
    copy.field("ToolTip1");
    copy.field("ToolTip2");
    copy.field("SoftKeyColorButton");
    copy.field("SoftKeyColorFont");
    copy.field("State");
    copy.field("Options");
}

// Only the first old record is carried: into the first new record, or into
// an added one when the new table has none.
void MasterMigration::copySettings() {
    if (m_files.failed()) return;
    auto& oldSettings = m_files.oldTable();
    auto& newSettings = m_files.newTable();
    const long openError = m_files.openOldTable(oldSettings, "Settings");
    m_files.openNewTable(newSettings, "Settings");
    TableCopy copy(oldSettings, newSettings, "Settings", m_files.failure());
    const bool readToEnd = copy.copyFirstRecord([&] { copySettingsFields(copy); });
    m_files.noteOldTable("Settings", openError, readToEnd, copy.stats());
    DatabasePair::closeTable(oldSettings);
    DatabasePair::closeTable(newSettings);
}

void MasterMigration::copySettingsFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("Password");
    copy.field("LastPauseCause");
    copy.field("Options");
}

MigrationResult migrateMasterDatabase(const std::filesystem::path& appFolder) noexcept {
    try {
        MasterMigration migration(appFolder);
        return migration.run();
    } catch (...) {
        return {};
    }
}

MigrationResult migrateMasterDatabase(const std::filesystem::path& appFolder,
                                      std::optional<dao::Database> userFile) noexcept {
    try {
        MasterMigration migration(appFolder, std::move(userFile));
        return migration.run();
    } catch (...) {
        return {};
    }
}

}  // namespace kelvo
