/*
 * Builds a text description of every entry under a client folder, and turns two such descriptions
 * into short, readable differences. snapshotFolder walks the folder recursively and skips the
 * updater and its logs. On a first pass it records every entry by relative path, giving the two
 * client databases only a header line. A second pass then appends each database's content from
 * databaseContent, which reads every table through the dao layer and prefixes the sqlcipher
 * shell's integrity check. snapshotDifferences, firstDifference and excerpt reduce a mismatch to
 * its first differing line.
 */
#include "tests/support/foldersnapshot.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "migration/dao/daoerror.h"
#include "migration/dao/schemafile.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

bool isClientDatabase(const std::string& relative) {
    return relative == "Master.MDB" || relative == "Contacts.MDB";
}

bool isLeftOut(const std::string& relative) {
    // rfind from position 0 only tests whether the path starts with the text, so every name
    // beginning with kelvo-update.log is skipped too.
    return relative == "kelvo-update" || relative.rfind("kelvo-update.log", 0) == 0;
}

std::string mode(const fs::file_status& status) {
    char text[8];
    // Four octal digits of the permission bits, setuid, setgid and sticky included; rw-r--r--
    // gives 0644.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.permissions()) & 07777u);
    return text;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'
    // and the shell sees one word.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The layer offers no statement that returns a pragma's rows, so the check
// runs in the sqlcipher shell, keyed like the client.
std::string integrityCheck(const std::string& file) {
    // Standard error is merged in, so a wrong key or a broken file shows up in the text instead of
    // vanishing.
    return commandOutput("sqlcipher -batch -cmd " +
                         shellQuoted("PRAGMA key = '" + dao::kClientPassword + "';") + " " +
                         shellQuoted(file) + " 'PRAGMA integrity_check;' 2>&1");
}

// One header line per table naming its columns, then one line per record with two leading spaces
// before the first value, each value as dao::describe renders it.
std::string rows(const std::string& file) {
    std::string out;
    auto db = dao::openClientDatabase(file);
    for (const auto& table : db.TableNames()) {
        auto records = db.OpenRecordset(table);
        out += "table " + table + ":";
        for (std::size_t i = 0; i < records.fieldCount(); ++i) {
            out += " " + records.Fields(i).Name();
        }
        out += "\n";
        while (!records.Eof()) {
            std::string row = " ";
            for (std::size_t i = 0; i < records.fieldCount(); ++i) {
                row += " " + dao::describe(records.Fields(i).Value());
            }
            out += row + "\n";
            records.MoveNext();
        }
        records.Close();
    }
    db.Close();
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // Using <= yields a last, possibly empty, piece: "a\nb" gives {"a","b"}, "a\n" gives {"a",""},
    // and "" gives {""}. A find that returns npos is clamped to the size.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

}  // namespace

std::string databaseContent(const std::string& file) {
    std::string content;
    try {
        content = rows(file);
    } catch (const dao::DaoError& e) {
        return "unreadable: " + std::string(e.what()) + "\n";
    }
    // The shell check runs after rows(), whose open has already played back any journal, so both
    // parts describe the same state of the file.
    return "integrity_check: " + integrityCheck(file) + content;
}

FolderSnapshot snapshotFolder(const std::string& folder) {
    FolderSnapshot snapshot;
    std::vector<std::string> databases;
    // The iterator does not descend into linked folders by default; a link is recorded below as a
    // link.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        if (isLeftOut(relative)) continue;
        // symlink_status describes the link itself rather than its target.
        const auto status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            snapshot[relative] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            snapshot[relative] = "folder " + mode(status);
        } else if (!fs::is_regular_file(status)) {
            snapshot[relative] = "neither file, folder nor link";
        } else if (isClientDatabase(relative)) {
            snapshot[relative] = "database " + mode(status) + "\n";
            databases.push_back(relative);
        } else {
            snapshot[relative] = "file " + mode(status) + "\n" + readFile(entry.path().string());
        }
    }
    // Opening a database may play back a journal beside it: only once every
    // file has been recorded as it was found.
    for (const auto& relative : databases) {
        snapshot[relative] += databaseContent(folder + "/" + relative);
    }
    return snapshot;
}

std::vector<std::string> snapshotDifferences(const FolderSnapshot& expected,
                                             const FolderSnapshot& actual) {
    std::vector<std::string> differences;
    for (const auto& [path, description] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            differences.push_back(path + " is missing");
        } else if (found->second != description) {
            differences.push_back(path +
                                  " differs: " + firstDifference(description, found->second));
        }
    }
    // This second pass only reports extra paths; paths present in both maps were already compared
    // above.
    for (const auto& [path, description] : actual) {
        if (expected.count(path) == 0) {
            // Only the first line of the description is shown, such as "file 0644" without the
            // file's bytes.
            differences.push_back(path + " is left over (" +
                                  excerpt(description.substr(0, description.find('\n'))) + ")");
        }
    }
    return differences;
}

std::string firstDifference(const std::string& expected, const std::string& actual) {
    const auto want = lines(expected);
    const auto have = lines(actual);
    std::size_t i = 0;
    while (i < want.size() && i < have.size() && want[i] == have[i]) ++i;
    // Long lines (a table's columns, a row) are shown from a little before
    // the first character that differs.
    std::size_t column = 0;
    // A column is only looked for when both texts have line i; otherwise one of them has simply
    // ended.
    if (i < want.size() && i < have.size()) {
        while (column < want[i].size() && column < have[i].size() &&
               want[i][column] == have[i][column]) {
            ++column;
        }
    }
    // A first difference at column 45 is shown from column 15, prefixed with "...".
    const std::size_t from = column > 30 ? column - 30 : 0;
    const auto line = [&](const std::vector<std::string>& text) {
        // "nothing" marks the text that has fewer lines.
        if (i >= text.size()) return std::string("nothing");
        return "\"" + std::string(from > 0 ? "..." : "") + excerpt(text[i].substr(from)) + "\"";
    };
    return "line " + std::to_string(i + 1) + ": expected " + line(want) + ", found " + line(have);
}

std::string excerpt(const std::string& text, std::size_t limit) {
    std::string out;
    // Only control bytes and DEL are escaped, as \xNN (a newline gives \x0a); bytes from 0x80 up
    // pass through. The limit counts input characters, so the escaped output can be longer.
    for (char c : text.substr(0, limit)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace kelvo::test
