#pragma once
// The states that a power cut can leave a folder in, rebuilt from one
// recorded run (see RecordedRun) by replaying a part of its calls onto the
// folder as the run found it.
//
// The model is ext4's default (data=ordered) behaviour made explicit:
// - What is written to a file (write, pwrite, a truncation, a mode change)
//   is on the disk only once a later fsync or fdatasync of that file
//   returned; until then a cut may lose it, or keep a prefix of that file's
//   unsynced changes that ends on a page boundary.
// - A new file or folder, a rename and a removal are on the disk only once a
//   later fsync of every folder whose entries they changed returned (both
//   folders of a rename); until then a cut may lose them, but they reach
//   the disk in the order they were made: a later one is never kept while
//   an earlier one is lost.
// - What the folder held when the run started is on the disk.
//
// A crash point follows one call of the run that changed the folder; the
// states offered at each are the one where everything not yet durable is
// lost, and mixed ones (see Keep). Calls outside the folder are left out.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/killsweep/recordedrun.h"

namespace kelvo::test {

class CrashReplay {
  public:
    // What of the not yet durable changes a state keeps.
    enum class Keep {
        Nothing,       // only what was made durable
        Entries,       // every entry change, only the durable data
        Data,          // every data change, only the durable entry changes
        TornLastFile,  // every entry change and every data change, but the
                       // file written last keeps only half of its unsynced
                       // changes, cut at a page boundary
        Everything,    // what the run itself saw: no crash state
    };
    // The crash states (all but Everything).
    static const std::vector<Keep>& everyKeep();
    static std::string describe(Keep keep);

    struct Point {
        std::string call;     // the call's name, for the counts per kind
        std::string line;     // the call, with its paths inside the folder made relative
        std::string written;  // the bytes a write put in a file
    };

    // One file or folder of a state.
    struct Entry {
        bool folder = false;
        mode_t mode = 0;
        std::optional<std::string> bytes;  // nothing: as in the starting folder
        std::string original;              // its path in the starting folder, if any
    };
    using State = std::map<std::string, Entry>;  // by path relative to the folder

    // `startFolder` holds what the recorded run's folder `recordedFolder`
    // held when the run started; `umask` is the one the run had. Throws
    // std::runtime_error when a call on the folder cannot be read.
    CrashReplay(std::string startFolder, const std::string& recordedFolder, const RecordedRun& run,
                mode_t umask);

    // Every call of the run that changed the folder, in order, up to the
    // first one the model does not know (see unknownCall).
    const std::vector<Point>& points() const { return m_points; }
    // Calls on the folder that change the disk and come at or after the
    // first unknown one: planned crash points that cannot be reached.
    std::size_t unreachable() const { return m_unreachable; }
    const std::string& unknownCall() const { return m_unknownCall; }

    // The state a power cut right after points()[point] may leave.
    State stateAfter(std::size_t point, Keep keep) const;
    // Equal for equal states; the update log and its rotated copy are left
    // out, since a run does not depend on what they hold.
    static std::size_t fingerprint(const State& state);
    // Makes `state` in the empty folder `folder`. Throws on failure.
    void write(const State& state, const std::string& folder) const;

  private:
    struct Node {
        bool folder = false;
        mode_t mode = 0;
        std::string original;   // in the starting folder
        std::int64_t size = 0;  // as the run had it, while replaying
    };
    struct DataChange {
        std::size_t point;
        int node;
        enum class Kind { Write, Truncate, Chmod } kind;
        std::int64_t offset = 0;  // of a write; the length of a truncation
        std::string bytes;
        mode_t mode = 0;
    };
    struct EntryChange {
        std::size_t point;
        enum class Kind { Create, Remove, Rename } kind;
        std::string from;  // of a rename
        std::string to;    // the entry made, removed or renamed to
        int node = -1;     // of a creation
        std::vector<int> folders;
        std::size_t durableFrom = SIZE_MAX;  // the point from which it is on the disk
    };
    struct Sync {
        std::size_t point;
        int node;
    };
    struct OpenFile {
        int node;
        std::int64_t position = 0;
        bool append = false;
    };

    void replay(const RecordedRun& run, mode_t umask);
    // False when the call is not one the model knows.
    bool apply(const RecordedRun::Call& call, mode_t umask);
    std::optional<std::string> relative(const std::string& path) const;
    std::string describeCall(const RecordedRun::Call& call) const;
    std::optional<std::string> pathArgument(const RecordedRun::Call& call, std::size_t dirfd,
                                            std::size_t path) const;
    bool touchesFolder(const RecordedRun::Call& call) const;
    int nodeAt(const std::string& path) const;
    int folderOf(const std::string& path) const;
    void addEntryChange(EntryChange change);
    void addData(DataChange change);
    Entry entryOf(int node, std::size_t point, Keep keep, bool torn) const;
    bool durable(const DataChange& change, std::size_t point) const;

    std::string m_startFolder;
    std::string m_folder;
    std::vector<Node> m_nodes;
    std::map<std::string, int> m_start;  // what the folder held at the start
    std::map<std::string, int> m_now;    // as the run had it, while replaying
    // Who made a thread or process, and whether it shares its maker's
    // descriptors.
    struct Maker {
        int thread;
        bool sharesFiles;
    };
    // The maker of `thread` as it was at the call-th call: thread numbers
    // are reused, and a child's calls may be listed before its maker's call
    // returned.
    std::optional<Maker> makerOf(int thread, std::size_t call) const;
    // The descriptor table a thread uses: its process's.
    int tableOf(int thread, std::size_t call) const;
    // The open file behind a descriptor of the call's process; a child
    // process uses those it inherited.
    OpenFile* openFile(const RecordedRun::Call& call);

    // By thread number: the calls that made one with it, by place.
    std::map<int, std::map<std::size_t, Maker>> m_made;
    std::size_t m_call = 0;  // the place of the call being applied
    // By table and descriptor; nothing once the process closed it.
    std::map<std::pair<int, int>, std::optional<OpenFile>> m_open;
    std::vector<DataChange> m_data;
    std::vector<EntryChange> m_entries;
    std::vector<Sync> m_syncs;
    std::vector<Point> m_points;
    std::size_t m_unreachable = 0;
    std::string m_unknownCall;
    bool m_changed = false;  // the call being applied changed something
};

}  // namespace kelvo::test
