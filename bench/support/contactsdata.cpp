/*
 * Builds the old-layout Contacts file that the benchmarks migrate, and describes as SQL how each
 * carried table's columns map into the new layout. makeOldContacts creates the file from the
 * schema, then fills each table from a generated series of numbers through the database layer.
 * contactsCarriedTables gives the target and source column lists that floorInsert and copyRowByRow
 * turn into the floor's statements. The table list is built on the first call and kept for the
 * rest of the program.
 */
#include "bench/support/contactsdata.h"

#include <string>

#include "migration/dao/schemafile.h"

namespace kelvo::bench {

namespace fs = std::filesystem;

void makeOldContacts(const fs::path& file, const ContactsSize& size, const fs::path& schemaDir) {
    dao::createDatabaseFromSchema(file, schemaDir / "contacts_old.sql");
    auto db = openClientDatabase(file);
    // The values cycle with i modulo small numbers, so AccountName takes ten values and every
    // fourth contact has a Null Prefix: for i = 4 the Prefix is Null and the Phone is '555014',
    // which exercises kDialNumberSql's branch for one Null operand.
    db.Execute(series(size.contacts) +
               "INSERT INTO Contacts (AccountName, Prefix, Phone, Name, Category, Options, Type) "
               "SELECT 'acct' || (i % 10), CASE WHEN i % 4 = 0 THEN NULL ELSE '9' END, "
               "'55501' || i, 'Contact Name ' || i, 'Category ' || (i % 20), 'fav=' || (i % 2), "
               "i % 3 FROM n");
    // Phone and IPContact repeat every 100000 rows, so with more chats than that several chats
    // share a number. Every seventh chat has a Null LastMessage. "Group" is quoted because it is
    // an SQL keyword.
    db.Execute(series(size.chats) +
               "INSERT INTO Chats (AccountName, Phone, IPContact, Name, Nickname, \"Group\", "
               "IconURL, WaitingMSG, State, ChatState, LastMessage, ChatIndex) SELECT 'acct' || "
               "(i % 10), '55501' || (i % 100000), 'sip:' || (i % 100000) || '@example.com', "
               "'Chat Name ' || i, 'nick' || i, 'Group ' || (i % 50), "
               "'https://icons.example.com/' || (i % 1000) || '.png', i % 5, i % 3, i % 4, "
               "CASE WHEN i % 7 = 0 THEN NULL ELSE 'Last message of chat ' || i END, i FROM n");
    db.Execute(series(size.groups) +
               "INSERT INTO ChatsGroup (AccountName, \"Group\", Type) SELECT 'acct' || (i % 10), "
               "'Group ' || i, i % 2 FROM n");
    db.Execute(series(size.categories) +
               "INSERT INTO ContactsCategory (AccountName, Category, Type) SELECT 'acct' || (i "
               "% 10), 'Category ' || i, i % 2 FROM n");
    db.Execute(series(size.presences) +
               "INSERT INTO Presences (AccountName, Presence, Message, SendMessage, IconColor, "
               "dndstate) SELECT 'acct' || (i % 10), 'Presence ' || i, 'Away for ' || i, i % 2, "
               "i * 100, i % 2 FROM n");
    db.Close();
}

// The result is Null only when both operands are Null; a single Null becomes ''. For example,
// Prefix '9' with Phone '555011' gives '9555011'. The CAST makes numeric values join as text.
const char* const kDialNumberSql =
    "CASE WHEN \"Prefix\" IS NULL AND \"Phone\" IS NULL THEN NULL ELSE coalesce(CAST(\"Prefix\" "
    "AS TEXT), '') || coalesce(CAST(\"Phone\" AS TEXT), '') END";

const std::vector<CarriedTable>& contactsCarriedTables() {
    static const std::vector<std::string> contacts = {
        "AccountName", "DialNumber", "CallerIDNumber", "Name", "Category", "Options", "Type"};
    // Contacts is the only table whose sources differ from its targets: DialNumber is computed and
    // CallerIDNumber takes the old Phone. kDialNumberSql stays unquoted because it is an
    // expression, not a name. Each source must line up with the target at the same position.
    static const std::vector<std::string> contactsSource = {
        "\"AccountName\"", kDialNumberSql, "\"Phone\"", "\"Name\"",
        "\"Category\"",    "\"Options\"",  "\"Type\""};
    static const std::vector<std::string> chats = {
        "AccountName", "Phone",      "IPContact", "Name",      "Nickname",    "Group",
        "IconURL",     "WaitingMSG", "State",     "ChatState", "LastMessage", "ChatIndex"};
    static const std::vector<std::string> groups = {"AccountName", "Group", "Type"};
    static const std::vector<std::string> categories = {"AccountName", "Category", "Type"};
    static const std::vector<std::string> presences = {"AccountName", "Presence",  "Message",
                                                       "SendMessage", "IconColor", "dndstate"};
    // The other tables carry their columns under the same names, so target and source are the same
    // quoted list. The order of this list is the order in which the tables are copied.
    static const std::vector<CarriedTable> tables = {
        {"Contacts", quoted(contacts), contactsSource},
        {"Chats", quoted(chats), quoted(chats)},
        {"ChatsGroup", quoted(groups), quoted(groups)},
        {"ContactsCategory", quoted(categories), quoted(categories)},
        {"Presences", quoted(presences), quoted(presences)}};
    return tables;
}

}  // namespace kelvo::bench
