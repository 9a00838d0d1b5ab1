#pragma once
// A file layer for SQLite that fails one chosen call the way a full or
// failing disk fails it, so that tests can show what the database layer does
// when a write, a flush or an open of its files goes wrong, deterministically
// and inside the test process.
//
// While a FaultyVfs exists it is the process's default SQLite VFS: every file
// that the database layer opens from then on (it names no VFS) goes through
// it. It wraps the default VFS found at construction (the real "unix" one),
// forwards every call to it, and fails only the armed one. Files opened before
// it exists keep the real VFS and never fail. The database layer loads the
// same libsqlcipher.so.0 that this library links, so both share one VFS list.
//
// What a failed call does, modelled on the real VFS's own failures:
// - Open returns the code without opening or creating anything (no
//   descriptor stays open, no file appears);
// - Write returns the code without writing a byte (the real VFS's ENOSPC
//   path returns SQLITE_FULL after writing what fitted; here nothing fitted);
// - Read returns the code with the whole buffer zero-filled, as SQLite
//   requires for SQLITE_IOERR_SHORT_READ: the file seems to end at the offset;
// - Truncate, Sync and Delete return the code and leave the file alone;
// - FileSize reports size 0, Access reports "no access", Lock takes no lock.
//
// Connections opened while a FaultyVfs exists must be closed before it is
// destroyed. Several may exist at once if destroyed in reverse order of
// construction (each wraps the one before).
#include <memory>
#include <string>

namespace kelvo::test {

namespace detail {
struct FaultyVfsState;
}

class FaultyVfs {
  public:
    // The calls that can fail. Open, Delete and Access are calls of the VFS on
    // a path, the others calls on an open file.
    enum class Call { Open, Read, Write, Truncate, Sync, FileSize, Delete, Access, Lock };

    struct Fault {
        Call call = Call::Write;
        // Matches the files whose path ends with it ("-journal",
        // "MasterNew.MDB"); empty matches every file, also the nameless
        // temporary ones.
        std::string fileSuffix;
        // The nth matching call from arm() on fails (1: the next one).
        int nth = 1;
        // What the failing call returns: SQLITE_FULL, SQLITE_IOERR_WRITE,
        // SQLITE_IOERR_FSYNC, SQLITE_CANTOPEN, SQLITE_IOERR_READ,
        // SQLITE_IOERR_SHORT_READ, SQLITE_IOERR_TRUNCATE, SQLITE_IOERR_DELETE...
        int sqliteCode = 0;
        // false: only that one call fails; true: it and every later matching
        // call fail (a disk that stays full).
        bool sticky = false;
    };

    // Registers as the default VFS. Throws std::runtime_error when SQLite has
    // no default VFS to wrap or refuses the registration.
    FaultyVfs();
    // Makes the wrapped VFS the default again and unregisters this one.
    ~FaultyVfs();
    FaultyVfs(const FaultyVfs&) = delete;
    FaultyVfs& operator=(const FaultyVfs&) = delete;

    // Replaces any earlier fault and starts counting its matching calls anew.
    // Throws std::invalid_argument for an nth below 1 or a code of SQLITE_OK.
    void arm(const Fault& fault);
    void disarm();
    // Whether the armed fault has failed a call.
    bool fired() const;

    // How many calls of this kind were made on files whose path ends with
    // `fileSuffix` since construction or resetCounts(); failed calls count.
    int count(Call call, const std::string& fileSuffix = {}) const;
    void resetCounts();

    // The name it is registered under.
    static constexpr const char* kName = "kelvo-faulty";

  private:
    // Outlives the object when connections were left open (see the destructor).
    std::unique_ptr<detail::FaultyVfsState> m_state;
};

}  // namespace kelvo::test
