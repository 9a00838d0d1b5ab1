/*
 * Models which folder contents a crash could leave at each step of a recorded run of system calls.
 * The constructor snapshots the start folder as nodes plus a path-to-node map, then replays the
 * calls. apply turns each call that reaches the folder into entry changes (create, remove or
 * rename, each waiting on the folders whose sync makes it durable) or data changes on a node, and
 * records fsync and fdatasync as syncs. Every call that changed the model becomes a point.
 * stateAfter rebuilds the tree at a point under a Keep policy, write puts such a state on disk,
 * and fingerprint hashes it.
 */
#include "tests/killsweep/crashreplay.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/support/tempdir.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// The torn case splits unsynced writes where they cross a multiple of this many bytes in the file.
constexpr std::int64_t kPage = 4096;
// A descriptor's path may end in this suffix once its file was unlinked; touchesFolder strips it
// so the path still matches the folder.
const std::string kDeleted = " (deleted)";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Parses base 8, e.g. "0640" gives 416; std::stoul throws on text that is not a number.
mode_t octal(const std::string& text) { return static_cast<mode_t>(std::stoul(text, nullptr, 8)); }

bool isOpen(const std::string& name) {
    return name == "open" || name == "openat" || name == "creat";
}

// Calls that may change what is on the disk; an open only when it may make
// or empty a file.
bool changesDisk(const RecordedRun::Call& call) {
    // Open calls are judged by their flags below, not by this list.
    static const std::vector<std::string> kChanging = {
        "write",     "pwrite64", "writev",    "pwritev",  "pwritev2", "ftruncate", "truncate",
        "fallocate", "fsync",    "fdatasync", "rename",   "renameat", "renameat2", "unlink",
        "unlinkat",  "mkdir",    "mkdirat",   "rmdir",    "fchmod",   "fchmodat",  "chmod",
        "link",      "linkat",   "symlink",   "symlinkat"};
    // creat always makes or empties a file; open and openat do so only when O_CREAT or O_TRUNC
    // appears in some argument's text.
    if (isOpen(call.name)) {
        return call.name == "creat" ||
               std::any_of(call.arguments.begin(), call.arguments.end(), [](const auto& argument) {
                   return has(argument, "O_CREAT") || has(argument, "O_TRUNC");
               });
    }
    return std::find(kChanging.begin(), kChanging.end(), call.name) != kChanging.end();
}

// Keys of `tree` that are `path` or lie under it.
template <typename Map>
std::vector<std::string> subtree(const Map& tree, const std::string& path) {
    std::vector<std::string> keys;
    if (tree.count(path) != 0) keys.push_back(path);
    // "a-b" and "a.b" sort between "a" and "a/b".
    const std::string under = path + "/";
    // The map is sorted, so every key below path sits in one run starting at path + "/". E.g. path
    // "chat" with keys "chat", "chat-old", "chat/logs" and "chat/logs/alice" yields "chat",
    // "chat/logs" and "chat/logs/alice".
    for (auto it = tree.lower_bound(under); it != tree.end() && it->first.rfind(under, 0) == 0;
         ++it) {
        keys.push_back(it->first);
    }
    return keys;
}

void removeEntry(std::map<std::string, int>& tree, const std::string& path) {
    for (const auto& key : subtree(tree, path)) tree.erase(key);
}

// The source subtree is lifted out before the target is cleared, so whatever was at `to` is
// replaced and a rename onto itself keeps its entries. E.g. tmp/Kelvo.exe to Kelvo.exe drops the
// old Kelvo.exe node and files the staged node under the new name.
void renameEntry(std::map<std::string, int>& tree, const std::string& from, const std::string& to) {
    std::map<std::string, int> moved;
    for (const auto& key : subtree(tree, from)) {
        moved[to + key.substr(from.size())] = tree.at(key);
        tree.erase(key);
    }
    removeEntry(tree, to);
    tree.insert(moved.begin(), moved.end());
}

void writeAt(std::string& bytes, std::int64_t offset, const std::string& data) {
    const auto at = static_cast<std::size_t>(offset);
    // Writing past the end fills the gap with zero bytes: "ab" with "xy" at offset 4 becomes
    // "ab\0\0xy".
    if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
    bytes.replace(at, data.size(), data);
}

}  // namespace

// The four policies here leave out Keep::Everything.
const std::vector<CrashReplay::Keep>& CrashReplay::everyKeep() {
    static const std::vector<Keep> keeps = {Keep::Nothing, Keep::Entries, Keep::Data,
                                            Keep::TornLastFile};
    return keeps;
}

std::string CrashReplay::describe(Keep keep) {
    switch (keep) {
        case Keep::Nothing:
            return "only the durable";
        case Keep::Entries:
            return "every entry change, durable data";
        case Keep::Data:
            return "every data change, durable entries";
        case Keep::TornLastFile:
            return "all but half of the last file's unsynced data";
        case Keep::Everything:
            return "everything";
    }
    // Reached only for a value outside the enum's listed ones.
    return {};
}

CrashReplay::CrashReplay(std::string startFolder, const std::string& recordedFolder,
                         const RecordedRun& run, mode_t umask)
    : m_startFolder(std::move(startFolder)), m_folder(fs::weakly_canonical(recordedFolder)) {
    const auto addNode = [&](const fs::directory_entry& entry, const std::string& relative) {
        // symlink_status reports a link itself rather than what it points to.
        const auto status = entry.symlink_status();
        Node node;
        node.folder = fs::is_directory(status);
        node.mode = static_cast<mode_t>(status.permissions() & fs::perms::mask);
        node.original = relative;
        if (!node.folder) node.size = static_cast<std::int64_t>(entry.file_size());
        // m_start maps a relative path to its node's index in m_nodes; the folder itself is the
        // empty path.
        m_start[relative] = static_cast<int>(m_nodes.size());
        m_nodes.push_back(node);
    };
    // The root node comes first, so it gets index 0.
    addNode(fs::directory_entry(m_startFolder), "");
    for (const auto& entry : fs::recursive_directory_iterator(m_startFolder)) {
        addNode(entry, fs::relative(entry.path(), m_startFolder).string());
    }
    // m_now starts as the start tree and follows the run as the calls are applied.
    m_now = m_start;
    replay(run, umask);
}

// The first pass maps each thread made by a clone or fork (a positive result is the new thread's
// id) to its maker and the call index, noting whether CLONE_FILES made it share the maker's
// descriptor table. The second pass applies the calls in order.
void CrashReplay::replay(const RecordedRun& run, mode_t umask) {
    const auto& calls = run.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        if (call.result > 0 && (call.name.rfind("clone", 0) == 0 || call.name.ends_with("fork"))) {
            m_made[static_cast<int>(call.result)][i] = {
                call.thread, std::any_of(call.arguments.begin(), call.arguments.end(),
                                         [](const auto& a) { return has(a, "CLONE_FILES"); })};
        }
    }
    for (m_call = 0; m_call < calls.size(); ++m_call) {
        const auto& call = calls[m_call];
        // After the first call the model cannot follow, nothing more is applied; each later call
        // that may change the folder only adds to m_unreachable.
        if (!m_unknownCall.empty()) {
            if (changesDisk(call) && touchesFolder(call)) ++m_unreachable;
            continue;
        }
        // addEntryChange, addData and a sync set m_changed; a call that sets it becomes a point.
        m_changed = false;
        if (!apply(call, umask)) {
            m_unknownCall = describeCall(call);
            ++m_unreachable;
            continue;
        }
        if (!m_changed) continue;
        // A change's point is the number of points before it, so a write made by this call has
        // point equal to m_points.size(), and its bytes are kept with the point.
        const bool wrote = !m_data.empty() && m_data.back().point == m_points.size() &&
                           m_data.back().kind == DataChange::Kind::Write;
        m_points.push_back({call.name, describeCall(call), wrote ? m_data.back().bytes : ""});
    }
}

std::string CrashReplay::describeCall(const RecordedRun::Call& call) const {
    // Paths inside the folder are shown relative to it, and the folder itself as ".".
    const auto shown = [&](const std::string& path) {
        const auto inside = relative(path);
        return inside ? (inside->empty() ? std::string(".") : *inside) : path;
    };
    std::string text = call.name + "(";
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
        const auto& argument = call.arguments[i];
        text += i == 0 ? "" : ", ";
        if (const auto path = RecordedRun::descriptorPath(argument)) {
            // E.g. with the folder at /w, the argument 3</w/Master.MDB> is shown as 3<Master.MDB>.
            text += argument.substr(0, argument.find('<')) + "<" + shown(*path) + ">";
        } else if (!argument.empty() && argument.front() == '"') {
            const std::string bytes = RecordedRun::bytesOf(argument);
            // A write's string argument is data, so only its length is shown.
            text += call.name.find("write") != std::string::npos
                        ? std::to_string(bytes.size()) + " bytes"
                        : "\"" + shown(fs::path(bytes).lexically_normal().string()) + "\"";
        } else {
            text += argument;
        }
    }
    return text + ")";
}

// The slash test keeps a sibling such as /w2 from matching the folder /w.
std::optional<std::string> CrashReplay::relative(const std::string& path) const {
    if (path == m_folder) return std::string();
    if (path.rfind(m_folder + "/", 0) != 0) return {};
    return path.substr(m_folder.size() + 1);
}

std::optional<std::string> CrashReplay::pathArgument(const RecordedRun::Call& call,
                                                     std::size_t dirfd, std::size_t path) const {
    // dirfd and path are argument indexes; SIZE_MAX means the call takes no folder descriptor.
    fs::path named = RecordedRun::bytesOf(call.arguments.at(path));
    if (named.is_relative()) {
        // The calls without a folder descriptor start from the run's
        // working folder, which is the application folder.
        std::string base = m_folder;
        if (dirfd != SIZE_MAX) {
            const auto folder = RecordedRun::descriptorPath(call.arguments.at(dirfd));
            // A folder descriptor without a known path leaves the call unplaced, and it is treated
            // as outside the folder.
            if (!folder) return {};
            base = *folder;
        }
        named = fs::path(base) / named;
    }
    std::string normal = named.lexically_normal().string();
    // lexically_normal keeps a trailing slash ("tmp/" stays "tmp/"), so it is dropped to match the
    // keys of m_now; the root "/" is left alone.
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return relative(normal);
}

bool CrashReplay::touchesFolder(const RecordedRun::Call& call) const {
    // The strings that a write passes are data, not paths.
    const bool writes = call.name.find("write") != std::string::npos;
    for (const auto& argument : call.arguments) {
        std::optional<std::string> path = RecordedRun::descriptorPath(argument);
        if (!path && !writes && argument.size() >= 2 && argument.front() == '"' &&
            argument.back() == '"') {
            // bytesOf may throw on an argument it cannot read; that argument is skipped.
            try {
                path = RecordedRun::bytesOf(argument);
                if (fs::path(*path).is_relative()) path = m_folder + "/" + *path;
            } catch (const std::exception&) {
                continue;
            }
        }
        if (!path) continue;
        if (path->size() > kDeleted.size() && path->ends_with(kDeleted)) {
            path->resize(path->size() - kDeleted.size());
        }
        if (relative(fs::path(*path).lexically_normal().string())) return true;
    }
    // resultPath covers calls whose only link to the folder is the path of the descriptor they
    // return.
    return relative(call.resultPath).has_value();
}

// Returns -1 when nothing is at the path.
int CrashReplay::nodeAt(const std::string& path) const {
    const auto found = m_now.find(path);
    return found == m_now.end() ? -1 : found->second;
}

// A top-level entry's folder is the empty path, the root node: "tmp/Kelvo.exe" gives the node of
// "tmp", "Master.MDB" gives node 0.
int CrashReplay::folderOf(const std::string& path) const {
    const auto slash = path.rfind('/');
    return nodeAt(slash == std::string::npos ? std::string() : path.substr(0, slash));
}

void CrashReplay::addEntryChange(EntryChange change) {
    // The change belongs to the point that the current call will become.
    change.point = m_points.size();
    // Sorting and dropping duplicates lists a rename inside one folder once, so a single sync of
    // that folder makes it durable.
    std::sort(change.folders.begin(), change.folders.end());
    change.folders.erase(std::unique(change.folders.begin(), change.folders.end()),
                         change.folders.end());
    m_entries.push_back(std::move(change));
    m_changed = true;
}

void CrashReplay::addData(DataChange change) {
    change.point = m_points.size();
    Node& node = m_nodes[static_cast<std::size_t>(change.node)];
    // The size follows writes and truncates so that an O_APPEND write can be placed at the end of
    // the file.
    if (change.kind == DataChange::Kind::Write) {
        node.size =
            std::max(node.size, change.offset + static_cast<std::int64_t>(change.bytes.size()));
    } else if (change.kind == DataChange::Kind::Truncate) {
        node.size = change.offset;
    }
    m_data.push_back(std::move(change));
    m_changed = true;
}

std::optional<CrashReplay::Maker> CrashReplay::makerOf(int thread, std::size_t call) const {
    const auto found = m_made.find(thread);
    if (found == m_made.end()) return {};
    // The last making up to this call, or else the first after it.
    auto making = found->second.upper_bound(call);
    if (making != found->second.begin()) --making;
    return making->second;
}

int CrashReplay::tableOf(int thread, std::size_t call) const {
    // A CLONE_FILES child uses its maker's descriptors, so the chain is followed to the first
    // thread that owns its table.
    for (auto maker = makerOf(thread, call); maker && maker->sharesFiles;
         maker = makerOf(thread, call)) {
        thread = maker->thread;
    }
    return thread;
}

CrashReplay::OpenFile* CrashReplay::openFile(const RecordedRun::Call& call) {
    const int fd = RecordedRun::descriptorOf(call.arguments.at(0));
    // A descriptor missing from a table is looked up in the maker's table, since a child made
    // without CLONE_FILES starts with its maker's open descriptors.
    for (int table = tableOf(call.thread, m_call);;) {
        const auto found = m_open.find({table, fd});
        // A closed descriptor is stored as nullopt, so the lookup stops at it instead of falling
        // back to the maker's table.
        if (found != m_open.end()) return found->second ? &*found->second : nullptr;
        const auto maker = makerOf(table, m_call);
        if (!maker) return nullptr;
        table = tableOf(maker->thread, m_call);
    }
}

// Returns false only for a call that changes the folder in a way the model cannot follow; calls
// outside the folder return true.
bool CrashReplay::apply(const RecordedRun::Call& call, mode_t umask) {
    const auto& name = call.name;
    const auto& arguments = call.arguments;
    if (call.result < 0) return true;  // a failed call changes nothing
    // Calls on a descriptor: only those on the folder count, since a
    // descriptor number may be reused for anything once it was closed.
    const auto openFile = [&] { return this->openFile(call); };

    if (isOpen(name)) {
        // resultPath is the path of the descriptor the open returned; opens outside the folder
        // change nothing here.
        const auto path = relative(call.resultPath);
        if (!path) return true;
        const std::string flags = name == "creat"    ? "O_CREAT|O_TRUNC"
                                  : name == "openat" ? arguments.at(2)
                                                     : arguments.at(1);
        int node = nodeAt(*path);
        if (node < 0) {
            // A path the model does not hold that is opened without O_CREAT cannot be followed.
            if (!has(flags, "O_CREAT")) return false;
            // The mode argument sits at index 3 for openat, 2 for open and 1 for creat; the umask
            // clears bits, e.g. 0666 with umask 022 gives 0644.
            const std::string mode = arguments.at(name == "openat" ? 3 : name == "open" ? 2 : 1);
            node = static_cast<int>(m_nodes.size());
            // A new node has no original path, which entryOf reads as a file that starts empty.
            m_nodes.push_back({false, static_cast<mode_t>(octal(mode) & ~umask), {}, 0});
            m_now[*path] = node;
            // The create waits on a sync of its parent folder before it is durable.
            addEntryChange({0, EntryChange::Kind::Create, {}, *path, node, {folderOf(*path)}});
        } else if (has(flags, "O_TRUNC") && !m_nodes[static_cast<std::size_t>(node)].folder) {
            addData({0, node, DataChange::Kind::Truncate, 0, {}, 0});
        }
        // The descriptor is filed under the table that owns it, starting at position 0.
        m_open[{tableOf(call.thread, m_call), static_cast<int>(call.result)}] =
            OpenFile{node, 0, has(flags, "O_APPEND")};
        return true;
    }
    if (name == "close") {
        // Closing stores nullopt rather than erasing; see openFile.
        m_open[{tableOf(call.thread, m_call), RecordedRun::descriptorOf(arguments.at(0))}] =
            std::nullopt;
        return true;
    }
    if (name == "lseek") {
        if (touchesFolder(call)) {
            if (auto* file = openFile()) file->position = call.result;
        }
        return true;
    }
    if (name == "write" || name == "pwrite64") {
        if (!touchesFolder(call)) return true;
        auto* file = openFile();
        if (!file) return false;
        const std::string bytes =
            RecordedRun::bytesOf(arguments.at(1)).substr(0, static_cast<std::size_t>(call.result));
        std::int64_t offset = file->position;
        if (name == "pwrite64") {
            // pwrite64 takes its offset as an argument and leaves the descriptor's position
            // unchanged.
            offset = std::stoll(arguments.at(3));
        } else {
            // With O_APPEND each write lands at the current end, e.g. a 10-byte file gets the next
            // bytes at offset 10.
            if (file->append) offset = m_nodes[static_cast<std::size_t>(file->node)].size;
            file->position = offset + call.result;
        }
        addData({0, file->node, DataChange::Kind::Write, offset, bytes, 0});
        return true;
    }
    if (name == "ftruncate") {
        if (!touchesFolder(call)) return true;
        auto* file = openFile();
        if (!file) return false;
        addData({0, file->node, DataChange::Kind::Truncate, std::stoll(arguments.at(1)), {}, 0});
        return true;
    }
    if (name == "fchmod") {
        if (!touchesFolder(call)) return true;
        auto* file = openFile();
        if (!file) return false;
        addData({0, file->node, DataChange::Kind::Chmod, 0, {}, octal(arguments.at(1))});
        return true;
    }
    if (name == "fsync" || name == "fdatasync") {
        if (!touchesFolder(call)) return true;
        auto* file = openFile();
        if (!file) return false;
        const std::size_t point = m_points.size();
        // A sync counts as a change of its own and becomes a point, so states just before and just
        // after it can both be chosen.
        m_syncs.push_back({point, file->node});
        // Entry changes whose every folder has now been flushed are on the disk.
        for (auto& change : m_entries) {
            auto& folders = change.folders;
            const auto before = folders.size();
            folders.erase(std::remove(folders.begin(), folders.end(), file->node), folders.end());
            // E.g. a rename from tmp to the root waits on both folders; only after both are synced
            // is it durable from this point. The before test keeps changes that were already
            // durable from being moved.
            if (folders.empty() && before > 0) change.durableFrom = point;
        }
        m_changed = true;
        return true;
    }

    // Calls by path: (index of the folder descriptor or SIZE_MAX, index of the path).
    const bool at = name.ends_with("at") || name == "renameat2";
    const std::size_t dirfd = at ? 0 : SIZE_MAX;
    const std::size_t first = at ? 1 : 0;
    if (name == "truncate" || name == "chmod" || name == "fchmodat") {
        const auto path = pathArgument(call, dirfd, first);
        if (!path) return true;
        const int node = nodeAt(*path);
        if (node < 0) return false;
        if (name == "truncate") {
            addData(
                {0, node, DataChange::Kind::Truncate, std::stoll(arguments.at(first + 1)), {}, 0});
        } else {
            addData({0, node, DataChange::Kind::Chmod, 0, {}, octal(arguments.at(first + 1))});
        }
        return true;
    }
    if (name == "rename" || name == "renameat" || name == "renameat2") {
        // Swapping two entries with RENAME_EXCHANGE is not modelled.
        if (name == "renameat2" && has(arguments.at(4), "RENAME_EXCHANGE")) return false;
        const auto from = pathArgument(call, dirfd, first);
        const auto to = pathArgument(call, at ? 2 : SIZE_MAX, at ? 3 : 1);
        // A rename with one end outside the folder cannot be followed, since the node would come
        // from or go to paths the model does not hold.
        if (!from && !to) return true;
        if (!from || !to || nodeAt(*from) < 0) return false;
        // The rename waits on syncs of both parent folders.
        addEntryChange(
            {0, EntryChange::Kind::Rename, *from, *to, -1, {folderOf(*from), folderOf(*to)}});
        renameEntry(m_now, *from, *to);
        return true;
    }
    if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
        const auto path = pathArgument(call, dirfd, first);
        if (!path) return true;
        if (nodeAt(*path) < 0) return false;
        addEntryChange({0, EntryChange::Kind::Remove, {}, *path, -1, {folderOf(*path)}});
        removeEntry(m_now, *path);
        return true;
    }
    if (name == "mkdir" || name == "mkdirat") {
        const auto path = pathArgument(call, dirfd, first);
        if (!path) return true;
        const int node = static_cast<int>(m_nodes.size());
        // The mode of a new folder also loses the umask's bits.
        m_nodes.push_back(
            {true, static_cast<mode_t>(octal(arguments.at(first + 1)) & ~umask), {}, 0});
        m_now[*path] = node;
        addEntryChange({0, EntryChange::Kind::Create, {}, *path, node, {folderOf(*path)}});
        return true;
    }
    // Anything else that changes the disk (writev, fallocate, a link) is
    // not modelled: fine elsewhere, unknown in the folder.
    return !(changesDisk(call) && touchesFolder(call));
}

// E.g. a write at point 4 and an fsync of its node at point 6: the write is durable in states at
// point 6 and after, but not at point 5.
bool CrashReplay::durable(const DataChange& change, std::size_t point) const {
    return std::any_of(m_syncs.begin(), m_syncs.end(), [&](const Sync& sync) {
        return sync.node == change.node && sync.point > change.point && sync.point <= point;
    });
}

CrashReplay::Entry CrashReplay::entryOf(int node, std::size_t point, Keep keep, bool torn) const {
    const Node& from = m_nodes[static_cast<std::size_t>(node)];
    // Folders keep no bytes; their contents come from the tree that stateAfter builds.
    Entry entry{from.folder, from.mode, std::nullopt, from.original};
    if (from.folder) return entry;
    // bytes stays nullopt for an unchanged start file, which write then copies and fingerprint
    // names by its original path.
    if (from.original.empty()) entry.bytes = std::string();

    // The changes this state keeps, in order; a write may be kept in part.
    std::vector<DataChange> kept;
    std::vector<DataChange> unsynced;
    for (const auto& change : m_data) {
        if (change.node != node || change.point > point) continue;
        (durable(change, point) ? kept : unsynced).push_back(change);
    }
    // Nothing and Entries keep only durable data; the other policies also keep unsynced data, all
    // of it or, for the torn file, part of it.
    if (keep != Keep::Nothing && keep != Keep::Entries) {
        if (torn) {
            // Pieces that end on page boundaries of the file.
            std::vector<DataChange> pieces;
            for (const auto& change : unsynced) {
                if (change.kind != DataChange::Kind::Write) {
                    pieces.push_back(change);
                    continue;
                }
                // E.g. a 200-byte write at offset 4000 becomes 96 bytes at 4000 and 104 bytes at
                // 4096.
                for (std::size_t done = 0; done < change.bytes.size();) {
                    const std::int64_t at = change.offset + static_cast<std::int64_t>(done);
                    const auto length = std::min<std::size_t>(
                        change.bytes.size() - done, static_cast<std::size_t>(kPage - at % kPage));
                    DataChange piece = change;
                    piece.offset = at;
                    piece.bytes = change.bytes.substr(done, length);
                    pieces.push_back(std::move(piece));
                    done += length;
                }
            }
            // Only the first half of the pieces is kept, rounded down; truncates and chmods count
            // as pieces too.
            pieces.resize(pieces.size() / 2);
            unsynced = std::move(pieces);
        }
        kept.insert(kept.end(), unsynced.begin(), unsynced.end());
    }
    for (const auto& change : kept) {
        if (change.kind == DataChange::Kind::Chmod) {
            entry.mode = change.mode;
            continue;
        }
        // The start bytes are read only when a byte change is kept, so a file that only changed
        // mode is still copied.
        if (!entry.bytes) entry.bytes = readFile(m_startFolder + "/" + from.original);
        if (change.kind == DataChange::Kind::Write) {
            writeAt(*entry.bytes, change.offset, change.bytes);
        } else {
            // A truncate past the end grows the file with zero bytes.
            entry.bytes->resize(static_cast<std::size_t>(change.offset), '\0');
        }
    }
    return entry;
}

CrashReplay::State CrashReplay::stateAfter(std::size_t point, Keep keep) const {
    // Entry changes: a prefix, at least up to the last durable one.
    std::size_t made = 0;
    std::size_t forced = 0;
    for (std::size_t i = 0; i < m_entries.size() && m_entries[i].point <= point; ++i) {
        made = i + 1;
        if (m_entries[i].durableFrom <= point) forced = i + 1;
    }
    // Entries, TornLastFile and Everything apply every change made; Nothing and Data apply only
    // the forced prefix.
    const bool everyEntry = keep != Keep::Nothing && keep != Keep::Data;
    std::map<std::string, int> tree = m_start;
    for (std::size_t i = 0; i < (everyEntry ? made : forced); ++i) {
        const auto& change = m_entries[i];
        switch (change.kind) {
            case EntryChange::Kind::Create:
                tree[change.to] = change.node;
                break;
            case EntryChange::Kind::Remove:
                removeEntry(tree, change.to);
                break;
            case EntryChange::Kind::Rename:
                renameEntry(tree, change.from, change.to);
                break;
        }
    }
    int tornNode = -1;
    if (keep == Keep::TornLastFile) {
        for (const auto& change : m_data) {
            // The torn file is the node of the last unsynced data change up to the point.
            if (change.point <= point && !durable(change, point)) tornNode = change.node;
        }
    }
    State state;
    for (const auto& [path, node] : tree) {
        // The empty path is the folder itself, which write does not make.
        if (path.empty()) continue;
        state[path] = entryOf(node, point, keep, node == tornNode);
    }
    return state;
}

std::size_t CrashReplay::fingerprint(const State& state) {
    std::string text;
    for (const auto& [path, entry] : state) {
        // Paths starting with the updater's log name are left out, so states that differ only in
        // that log hash alike.
        if (path.rfind("kelvo-update.log", 0) == 0) continue;
        text += path + '\0' + (entry.folder ? "d" : "f") + std::to_string(entry.mode) + '\0';
        // Files without changed bytes are named by their original path, and '\0' keeps the fields
        // apart.
        text += entry.bytes ? "=" + *entry.bytes : "<" + entry.original;
        text += '\0';
    }
    return std::hash<std::string>{}(text);
}

void CrashReplay::write(const State& state, const std::string& folder) const {
    // Parents sort before their entries.
    for (const auto& [path, entry] : state) {
        const std::string target = folder + "/" + path;
        if (entry.folder) {
            fs::create_directory(target);
        } else if (entry.bytes) {
            writeFile(target, *entry.bytes);
        } else {
            fs::copy_file(m_startFolder + "/" + entry.original, target);
        }
        // The mode is set after each entry is made or written.
        fs::permissions(target, static_cast<fs::perms>(entry.mode));
    }
}

}  // namespace kelvo::test
