#pragma once
// What a client folder holds, in a form that two folders can be compared by:
// every entry under it by relative path, described as text. A regular file
// is its permission bits and bytes; the two client databases (Master.MDB and
// Contacts.MDB) are their permission bits and content instead, since the
// same rows may be stored in different bytes; folders and symbolic links are
// recorded as such. The updater itself and its log are left out.
#include <map>
#include <string>
#include <vector>

namespace kelvo::test {

using FolderSnapshot = std::map<std::string, std::string>;

FolderSnapshot snapshotFolder(const std::string& folder);

// A client database as text: the result of its integrity check, then every
// table in creation order with its column names and every row in stored
// order, each value with its type. Opened the way the client opens it (so a
// journal left beside it is played back first); a file that cannot be read
// gives a text saying why.
std::string databaseContent(const std::string& file);

// One line per path whose entry is missing, extra or different, with a short
// excerpt of the first difference.
std::vector<std::string> snapshotDifferences(const FolderSnapshot& expected,
                                             const FolderSnapshot& actual);

// Where two texts first differ: the line number and that line of each.
std::string firstDifference(const std::string& expected, const std::string& actual);

// Text shortened to about `limit` characters, control characters escaped.
std::string excerpt(const std::string& text, std::size_t limit = 80);

}  // namespace kelvo::test
