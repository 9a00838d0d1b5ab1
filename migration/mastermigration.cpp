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

// A final profile cause that the migration seeds.
struct Cause {
    const char* isDefault;
    const char* description;
    const char* finalType;
};

// The causes that each account gets, in order, when FinalProfileCause was empty.
const Cause kSeededCauses[] = {{"1", "Answer Call", "1.- Positive Final"},
                               {"0", "Drop Call", "2.- Negative Final"},
                               {"0", "Call Later", "3.- Call Later"}};

// The cause table stands on the old account: its AccountName is field-copied.
void copyCauseFields(TableCopy& copy, const Cause& cause) {
    copy.field("AccountName");
    copy.set("ProfileName", "Default");
    copy.set("Default", cause.isDefault);
    copy.set("FinalDescription", cause.description);
    copy.set("FinalType", cause.finalType);
}

}  // namespace

MasterMigration::MasterMigration(std::filesystem::path appFolder,
                                 std::optional<dao::Database> userFile, std::size_t addBatch)
    : m_appFolder(std::move(appFolder)),
      m_files(m_appFolder, "Master.MDB", "MasterNew.MDB", std::move(userFile)) {
    m_files.batchAdds(addBatch);
}

std::filesystem::path MasterMigration::chatFolder() const { return m_appFolder / "chat"; }
std::filesystem::path MasterMigration::chatLogFolder() const {
    return m_appFolder / "chat" / "logs";
}

// Every database statement goes through dao::resumeNext, in DatabasePair
// and TableCopy, so each one fails on its own.
MigrationResult MasterMigration::run() noexcept {
    try {
        m_files.openBoth();
        m_files.migrate(tables());
        m_files.closeOld();
        m_files.closeNew();
        if (isRealFolder(chatLogFolder())) m_files.report().emptiedFolder = chatLogFolder();
        return m_files.result();
    } catch (...) {
        // Only running out of memory gets here; nothing is ready.
        return {};
    }
}

// The Account step also fills FinalProfileCause, seeded per account as the
// accounts are walked, and notes each account's chat log folder. Only the
// first Settings record is carried: into the first new record, or into an
// added one when the new table has none.
std::vector<DatabasePair::TableStep> MasterMigration::tables() {
    return {
        {.name = "Account",
         .assignments = [this](TableCopy& copy) { copyAccountFields(copy); },
         .mainTable = true,
         .filled = DatabasePair::TableStep::Filled{"FinalProfileCause",
                                                   [](TableCopy& copy) {
                                                       copyCauseFields(copy, kSeededCauses[0]);
                                                   }},
         .begin = [this](TableCopy& copy, TableCopy* causes) { beginAccounts(copy, *causes); },
         .afterUpdate = [this](TableCopy& copy, TableCopy* causes,
                               bool stored) { runAccountSteps(copy, *causes, stored); }},
        {.name = "Console", .assignments = [this](TableCopy& copy) { copyConsoleFields(copy); }},
        {.name = "Profile", .assignments = [this](TableCopy& copy) { copyProfileFields(copy); }},
        {.name = "SoftKey", .assignments = [this](TableCopy& copy) { copySoftKeyFields(copy); }},
        {.name = "Settings",
         .assignments = [](TableCopy& copy) { copySettingsFields(copy); },
         .firstRecordOnly = true}};
}

// Once the Account tables are open: the seeding decision, where the phone
// book address comes from, and whether there are log folders to look for.
void MasterMigration::beginAccounts(TableCopy& accounts, TableCopy& causes) {
    m_seeding = causes.newTableEmpty();
    m_files.report().seeding = m_seeding;
    // A Master.MDB that already has the new layout keeps the address under
    // its new name.
    m_phonebookSource =
        !accounts.oldHasField("PhonebookURL") && accounts.oldHasField("PhonebookInternalURL")
            ? "PhonebookInternalURL"
            : "PhonebookURL";
    m_account = 0;
    m_hasChatLogs = isRealFolder(chatLogFolder());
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
void MasterMigration::runAccountSteps(TableCopy& accounts, TableCopy& causes, bool stored) {
    ++m_account;
    if (m_seeding) {
        for (const Cause& cause : kSeededCauses) {
            causes.addRecord([&] { copyCauseFields(causes, cause); });
        }
    }
    noteChatLogFolder(accounts, stored);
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

void MasterMigration::copySettingsFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("Password");
    copy.field("LastPauseCause");
    copy.field("Options");
}

MigrationResult migrateMasterDatabase(const std::filesystem::path& appFolder) noexcept {
    return migrateMasterDatabase(appFolder, std::nullopt);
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
