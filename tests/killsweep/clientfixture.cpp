/*
 * Builds the old client's folder once from fixed bytes and SQL rows, hands out copies of it, and
 * registers the new release on a test server. The constructor writes each replaced file with its
 * old bytes, builds both databases from an old schema plus rows, writes the chat logs and copies
 * the updater in last. freshCopy copies that whole folder for one run. serveNewRelease offers each
 * replaced file's new bytes plus two databases built from a new schema. The replaced-file table is
 * read by both the constructor and serveNewRelease, so each file's old and new bytes stay paired.
 */
#include "tests/killsweep/clientfixture.h"

#include <filesystem>
#include <utility>

#include "tests/update/runfixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// The three accounts mix set and NULL values in the same columns: carol has no LoginPassword or
// PhonebookURL, and bob has no ChatNIK or Options.
const char* const kMasterRows = R"sql(
INSERT INTO Account (AccountName, Extension, UserName, DisplayName, Domain, LoginPassword,
                     DialTimeOut, ChatNIK, PhonebookURL, ProfileName, Skin, Options)
VALUES ('alice', '201', 'alice', 'Alice Ames', 'pbx.example', 'a-secret', 45, 'ally',
        'https://pb.example/alice', 'Sales', 'Dark', 'opt=1'),
       ('bob', '202', 'bob', 'Bob Byrne', 'pbx.example', 'b-secret', 30, NULL,
        'https://pb.example/bob', 'Default', 'Classic', NULL),
       ('carol', '203', 'carol', 'Carol Cho', 'pbx2.example', NULL, 20, 'cc',
        NULL, 'Default', 'Classic', 'x');
INSERT INTO Console (AccountName, Key, UserID, Type, Label, ToolTip, BlindTransfer)
VALUES ('alice', 1, '301', 1, 'Reception', 'Front desk', 1),
       ('alice', 2, '302', 1, 'Stock', NULL, 0),
       ('bob', 1, '401', 2, 'Boss', 'Do not disturb', 0);
INSERT INTO Profile (AccountName, ProfileName, ServerProfileURL, Options)
VALUES ('alice', 'Sales', 'https://profiles.example/sales', NULL),
       ('alice', 'Default', NULL, 'quiet'),
       ('carol', 'Default', 'https://profiles.example/c', NULL);
INSERT INTO SoftKey (AccountName, ProfileName, Key, KeyType, KeyValue1, Label1, ToolTip1,
                     SoftKeyColorButton)
VALUES ('alice', 'Sales', 1, 3, '*72', 'Forward', 'Forward all calls', 255),
       ('bob', 'Default', 4, 1, '500', 'Queue', NULL, 12632256);
INSERT INTO Settings (AccountName, Password, LastPauseCause, Options)
VALUES ('alice', 'pw-alice', 'Lunch', 'remember=1');
)sql";

// Group is quoted because it is an SQL keyword; the rows again mix NULL and set values per
// account.
const char* const kContactsRows = R"sql(
INSERT INTO Contacts (AccountName, Prefix, Phone, Name, Category, Options, Type)
VALUES ('alice', '9', '5550101', 'Dora Diaz', 'Customers', NULL, 0),
       ('alice', NULL, '5550102', 'Eli Eng', 'Suppliers', 'vip', 1),
       ('bob', '0', '5550103', 'Fay Fox', NULL, NULL, 0),
       ('carol', '9', NULL, 'Gus Gold', 'Customers', NULL, 2);
INSERT INTO Chats (AccountName, Phone, IPContact, Name, Nickname, "Group", WaitingMSG,
                   LastMessage, ChatIndex)
VALUES ('alice', '5550101', 'dora@chat.example', 'Dora Diaz', 'dd', 'Customers', 2,
        'See you at ten', 1),
       ('bob', '5550103', NULL, 'Fay Fox', NULL, NULL, 0, NULL, 2);
INSERT INTO ChatsGroup (AccountName, "Group", Type)
VALUES ('alice', 'Customers', 0), ('alice', 'Team', 1), ('bob', 'Customers', 0);
INSERT INTO ContactsCategory (AccountName, Category, Type)
VALUES ('alice', 'Customers', 0), ('alice', 'Suppliers', 0), ('carol', 'Customers', 1);
INSERT INTO Presences (AccountName, Presence, Message, SendMessage, IconColor, dndstate)
VALUES ('alice', 'Available', NULL, 0, 65280, 0),
       ('alice', 'Busy', 'In a meeting', 1, 255, 1),
       ('bob', 'Away', 'Back soon', 1, 65535, 0);
)sql";

// The new release brings rows of its own that the carried ones join.
const char* const kNewMasterRows = R"sql(
INSERT INTO Settings (Language) VALUES ('en');
INSERT INTO Profile (AccountName, ProfileName, ServerProfileURL)
VALUES ('*', 'Template', 'https://profiles.example/template');
)sql";

// These rows use the account name '*' rather than one of the three old accounts.
const char* const kNewContactsRows = R"sql(
INSERT INTO Presences (AccountName, Presence, Message, Priority)
VALUES ('*', 'Available', NULL, 1), ('*', 'Do not disturb', 'Calls held', 2);
INSERT INTO ContactsCategory (AccountName, Category, Type) VALUES ('*', 'Emergency', 2);
)sql";

}  // namespace

// A function-local static is built on the first call and kept, so every caller gets a reference to
// the same table.
const std::vector<ClientFixture::ReplacedFile>& ClientFixture::replacedFiles() {
    static const std::vector<ReplacedFile> files = {
        {"Kelvo.exe", "#!/bin/sh\necho 'Kelvo 1.0'\n", "#!/bin/sh\necho 'Kelvo 2.0'\n"},
        {"ChangeLog.txt", "1.0: first release\n", "2.0: chat logs per account\n1.0: first\n"},
        {"DialerBase.mdb", "old dialer database\n", "new dialer database, 2.0\n"},
    };
    return files;
}

// The media/photo-1.txt entry puts a sub-folder inside alice's log folder.
const std::vector<ClientFixture::ChatLog>& ClientFixture::chatLogs() {
    static const std::vector<ChatLog> logs = {
        {"alice", "dora@chat.example.log", "[09:00] dora: hi\n[09:01] alice: hello\n"},
        {"alice", "team.log", "[10:00] alice: stand-up at ten\n"},
        {"alice", "media/photo-1.txt", "a picture, as text\n"},
        {"bob", "fay.log", "[11:00] fay: call me\n"},
    };
    return logs;
}

// The staging folder tmp is made first, then the files the update replaces, then the databases and
// logs.
ClientFixture::ClientFixture(const std::string& updater) : m_folder("kelvo-sweep-fixture") {
    fs::create_directory(m_folder.file("tmp"));
    for (const auto& file : replacedFiles()) writeFile(m_folder.file(file.name), file.oldBytes);
    // Kelvo.exe holds a shell script, so it needs the executable bits to run as the client.
    fs::permissions(m_folder.file("Kelvo.exe"), fs::perms(0755));
    // makeDatabase takes the old schema's name and the rows to insert into it.
    makeDatabase(m_folder.file("Master.MDB"), "master_old", kMasterRows);
    makeDatabase(m_folder.file("Contacts.MDB"), "contacts_old", kContactsRows);
    for (const auto& log : chatLogs()) {
        const fs::path file =
            m_folder.file("chat/logs/" + std::string(log.account) + "/" + log.path);
        // create_directories also makes chat/logs/<account> and a log's own sub-folder, such as
        // media for alice.
        fs::create_directories(file.parent_path());
        writeFile(file.string(), log.bytes);
    }
    // std::filesystem::copy_file throws if the copy fails or the target already exists.
    fs::copy_file(updater, m_folder.file("kelvo-update"));
}

// Each run gets its own TempDir, so one run's changes never reach the fixture or another run.
TempDir ClientFixture::freshCopy() const {
    TempDir copy("kelvo-sweep-app");
    // copy_symlinks copies a link as a link instead of copying what it points to.
    fs::copy(m_folder.path(), copy.path(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return copy;
}

// Unlike the old folder, the release holds MasterNew.MDB and ContactsNew.MDB built from the new
// schemas, next to the new bytes of each replaced file.
void ClientFixture::serveNewRelease(TestHttpsServer& server, bool signedRelease) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& file : replacedFiles()) files.emplace_back(file.name, file.newBytes);
    files.emplace_back("MasterNew.MDB", databaseBytes("master_new", kNewMasterRows));
    files.emplace_back("ContactsNew.MDB", databaseBytes("contacts_new", kNewContactsRows));
    if (signedRelease) {
        // The signed release is served as release 2.
        serveSignedRelease(server, files, 2);
    } else {
        serveFiles(server, files);
    }
}

}  // namespace kelvo::test
