#include "migration/contactsmigration.h"

#include <utility>

#include "migration/tablecopy.h"

namespace kelvo {
namespace {

// The dial number: the prefix followed by the number, each in its text form
// (the number 9 as "9"), a Null one counting as the empty text; Null only
// when both are Null.
dao::Variant joinedAsText(const dao::Variant& prefix, const dao::Variant& phone) {
    if (prefix.isNull() && phone.isNull()) return {};
    return dao::Variant(prefix.toText() + phone.toText());
}

}  // namespace

ContactsMigration::ContactsMigration(std::filesystem::path appFolder,
                                     std::optional<dao::Database> userFile, std::size_t addBatch)
    : m_files(std::move(appFolder), "Contacts.MDB", "ContactsNew.MDB", std::move(userFile)) {
    m_files.batchAdds(addBatch);
}

// Every database statement goes through dao::resumeNext, in DatabasePair and
// TableCopy, so each one fails on its own.
MigrationResult ContactsMigration::run() noexcept {
    try {
        m_files.openBoth();
        m_files.migrate(tables());
        m_files.closeOld();
        m_files.closeNew();
        return m_files.result();
    } catch (...) {
        // Only running out of memory gets here; nothing is ready.
        return {};
    }
}

// Without Contacts a file is no Contacts database.
std::vector<DatabasePair::TableStep> ContactsMigration::tables() {
    return {{.name = "Contacts",
             .assignments = [this](TableCopy& copy) { copyContactsFields(copy); },
             .mainTable = true},
            {.name = "Chats", .assignments = [this](TableCopy& copy) { copyChatsFields(copy); }},
            {.name = "ChatsGroup",
             .assignments = [this](TableCopy& copy) { copyChatsGroupFields(copy); }},
            {.name = "ContactsCategory",
             .assignments = [this](TableCopy& copy) { copyContactsCategoryFields(copy); }},
            {.name = "Presences",
             .assignments = [this](TableCopy& copy) { copyPresencesFields(copy); }}};
}

// The join is one assignment: without a Prefix field it fails as a whole
// and DialNumber keeps the new table's default.
void ContactsMigration::copyContactsFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.assign("DialNumber", [&] { return joinedAsText(copy.old("Prefix"), copy.old("Phone")); });
    copy.field("CallerIDNumber", "Phone");
    copy.field("Name");
    copy.field("Category");
    copy.field("Options");
    copy.field("Type");
}

void ContactsMigration::copyChatsFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("Phone");
    copy.field("IPContact");
    copy.field("Name");
    copy.field("Nickname");
    copy.field("Group");
    copy.field("IconURL");
    copy.field("WaitingMSG");
    copy.field("State");
    copy.field("ChatState");
    copy.field("LastMessage");
    copy.field("ChatIndex");
}

void ContactsMigration::copyChatsGroupFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("Group");
    copy.field("Type");
}

void ContactsMigration::copyContactsCategoryFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("Category");
    copy.field("Type");
}

void ContactsMigration::copyPresencesFields(TableCopy& copy) {
    copy.field("AccountName");
    copy.field("Presence");
    copy.field("Message");
    copy.field("SendMessage");
    copy.field("IconColor");
    copy.field("dndstate");
}

MigrationResult migrateContactsDatabase(const std::filesystem::path& appFolder) noexcept {
    return migrateContactsDatabase(appFolder, std::nullopt);
}

MigrationResult migrateContactsDatabase(const std::filesystem::path& appFolder,
                                        std::optional<dao::Database> userFile) noexcept {
    try {
        ContactsMigration migration(appFolder, std::move(userFile));
        return migration.run();
    } catch (...) {
        return {};
    }
}

}  // namespace kelvo
