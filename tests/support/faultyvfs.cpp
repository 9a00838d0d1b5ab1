/*
 * Wraps SQLite's default VFS in one that counts, per call kind and path, every open, delete,
 * access, read, write, truncate, sync, size query and lock, and can fail a chosen one of them (or
 * it and all later ones) with a given SQLite code instead of passing it on. The constructor
 * registers the wrapper as the default and the destructor gives the previous default back. SQLite
 * reaches the shared state through pAppData for VFS calls and through each file's header for file
 * calls. Each open file is one block of szOsFile bytes: a FaultyFile header, then, at an aligned
 * offset, the real VFS's own file object. Counting and fault decisions all go through
 * FaultyVfsState::decide under its mutex, so the test thread can arm or query while a connection
 * works.
 */
#include "tests/support/faultyvfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace kelvo::test {
namespace detail {

struct FaultyVfsState {
    // What SQLite holds and calls; pAppData leads back here.
    sqlite3_vfs vfs{};
    // The default VFS found at construction; every call that is not faulted is forwarded to it.
    sqlite3_vfs* real = nullptr;
    // Files opened through this VFS and not yet closed; atomic because it changes outside the
    // mutex, and the destructor reads it to decide whether the state may be freed.
    std::atomic<int> openFiles{0};

    // SQLite calls from whichever thread uses a connection.
    mutable std::mutex mutex;
    // Empty means every call goes through, though each is still counted.
    std::optional<FaultyVfs::Fault> fault;
    // Calls that matched the fault since it was armed; compared with nth.
    int matched = 0;
    bool fired = false;
    // Keyed by the exact path (a null path counts under ""), so count() can sum by any suffix
    // later.
    std::map<std::pair<FaultyVfs::Call, std::string>, int> counts;

    // Counts the call; SQLITE_OK to go on with it, else the code it fails with.
    int decide(FaultyVfs::Call call, const char* path) {
        const std::string_view name = path != nullptr ? path : "";
        const std::lock_guard lock(mutex);
        ++counts[{call, std::string(name)}];
        // An empty fileSuffix matches every path, since every string ends with "".
        if (!fault || fault->call != call || !name.ends_with(fault->fileSuffix)) return SQLITE_OK;
        ++matched;
        // With nth 3: matched 1 and 2 pass, 3 fails, 4 and later pass unless the fault is sticky,
        // in which case they fail too. arm refuses SQLITE_OK, so a nonzero return always means
        // fail.
        if (matched < fault->nth || (matched > fault->nth && !fault->sticky)) return SQLITE_OK;
        fired = true;
        return fault->sqliteCode;
    }
};

}  // namespace detail

namespace {

using Call = FaultyVfs::Call;
using State = detail::FaultyVfsState;

// An open file: this header, then the real VFS's own file object.
struct FaultyFile {
    // Must come first: SQLite treats the block as an sqlite3_file, and its pMethods decides
    // whether SQLite calls xClose.
    sqlite3_file base;
    State* state;
    const char* path;  // as SQLite passed it to xOpen: valid until xClose, may be null
    sqlite3_file* real;
};

// sizeof(FaultyFile) rounded up to a multiple of alignof(max_align_t), so the real object starts
// aligned: a 40-byte header with alignment 16 gives (40+15)/16*16 = 48.
constexpr std::size_t kRealOffset = (sizeof(FaultyFile) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

FaultyFile* wrapped(sqlite3_file* file) { return reinterpret_cast<FaultyFile*>(file); }
sqlite3_file* realOf(sqlite3_file* file) { return wrapped(file)->real; }
const sqlite3_io_methods& realMethods(sqlite3_file* file) { return *realOf(file)->pMethods; }
// A nonzero result makes the caller return that code without touching the real file.
int decide(sqlite3_file* file, Call call) {
    return wrapped(file)->state->decide(call, wrapped(file)->path);
}

// Closing is never faulted, and the open count drops even when the real close reports an error.
int fileClose(sqlite3_file* file) {
    State* state = wrapped(file)->state;
    const int rc = realMethods(file).xClose(realOf(file));
    --state->openFiles;
    return rc;
}

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    if (const int code = decide(file, Call::Read)) {
        // SQLite reads a short read's missing bytes as zeros and relies on them.
        std::memset(buffer, 0, static_cast<std::size_t>(amount));
        return code;
    }
    return realMethods(file).xRead(realOf(file), buffer, amount, offset);
}

int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (const int code = decide(file, Call::Write)) return code;
    return realMethods(file).xWrite(realOf(file), buffer, amount, offset);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
    if (const int code = decide(file, Call::Truncate)) return code;
    return realMethods(file).xTruncate(realOf(file), size);
}

int fileSync(sqlite3_file* file, int flags) {
    if (const int code = decide(file, Call::Sync)) return code;
    return realMethods(file).xSync(realOf(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    // Gives the caller a defined size to go with the error.
    if (const int code = decide(file, Call::FileSize)) {
        *size = 0;
        return code;
    }
    return realMethods(file).xFileSize(realOf(file), size);
}

int fileLock(sqlite3_file* file, int level) {
    if (const int code = decide(file, Call::Lock)) return code;
    return realMethods(file).xLock(realOf(file), level);
}

// Unlocking and the calls below are forwarded without being counted and cannot be faulted.
int fileUnlock(sqlite3_file* file, int level) {
    return realMethods(file).xUnlock(realOf(file), level);
}

int fileCheckReservedLock(sqlite3_file* file, int* reserved) {
    return realMethods(file).xCheckReservedLock(realOf(file), reserved);
}

int fileControl(sqlite3_file* file, int op, void* arg) {
    const int rc = realMethods(file).xFileControl(realOf(file), op, arg);
    // A program that asks a file for its VFS learns that faults may be made up.
    if (op == SQLITE_FCNTL_VFSNAME && rc == SQLITE_OK) {
        // arg holds the real VFS's name; %z frees that string once it is formatted, so the new one
        // replaces it: a real name "x" comes back as kName followed by "/x".
        char** name = static_cast<char**>(arg);
        *name = sqlite3_mprintf("%s/%z", FaultyVfs::kName, *name);
    }
    return rc;
}

int fileSectorSize(sqlite3_file* file) { return realMethods(file).xSectorSize(realOf(file)); }

int fileDeviceCharacteristics(sqlite3_file* file) {
    return realMethods(file).xDeviceCharacteristics(realOf(file));
}

int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    return realMethods(file).xShmMap(realOf(file), region, size, extend, memory);
}

int fileShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return realMethods(file).xShmLock(realOf(file), offset, n, flags);
}

void fileShmBarrier(sqlite3_file* file) { realMethods(file).xShmBarrier(realOf(file)); }

int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
    return realMethods(file).xShmUnmap(realOf(file), deleteFlag);
}

// Memory-mapped reads bypass xRead; SQLCipher turns them off for keyed files,
// and they are off by default for the others.
int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
    return realMethods(file).xFetch(realOf(file), offset, amount, page);
}

int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return realMethods(file).xUnfetch(realOf(file), offset, page);
}

// The wrapper offers exactly the methods of the real file it wraps: SQLite
// decides from iVersion whether shared memory and memory mapping exist.
sqlite3_io_methods methodsOfVersion(int version) {
    // Zero-initialised, so the members of versions above `version` stay null.
    sqlite3_io_methods methods{};
    methods.iVersion = version;
    methods.xClose = fileClose;
    methods.xRead = fileRead;
    methods.xWrite = fileWrite;
    methods.xTruncate = fileTruncate;
    methods.xSync = fileSync;
    methods.xFileSize = fileSize;
    methods.xLock = fileLock;
    methods.xUnlock = fileUnlock;
    methods.xCheckReservedLock = fileCheckReservedLock;
    methods.xFileControl = fileControl;
    methods.xSectorSize = fileSectorSize;
    methods.xDeviceCharacteristics = fileDeviceCharacteristics;
    if (version >= 2) {
        methods.xShmMap = fileShmMap;
        methods.xShmLock = fileShmLock;
        methods.xShmBarrier = fileShmBarrier;
        methods.xShmUnmap = fileShmUnmap;
    }
    if (version >= 3) {
        methods.xFetch = fileFetch;
        methods.xUnfetch = fileUnfetch;
    }
    return methods;
}

// Built once; a file's wrapper table is picked by index version - 1.
const sqlite3_io_methods kMethods[] = {methodsOfVersion(1), methodsOfVersion(2),
                                       methodsOfVersion(3)};

State* stateOf(sqlite3_vfs* vfs) { return static_cast<State*>(vfs->pAppData); }
sqlite3_vfs* realOf(sqlite3_vfs* vfs) { return stateOf(vfs)->real; }

int vfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    State* state = stateOf(vfs);
    FaultyFile* faulty = wrapped(file);
    // With no methods SQLite never calls xClose: nothing is left to close.
    faulty->base.pMethods = nullptr;
    // A faulted open never reaches the real VFS: nothing is created and no descriptor is held.
    if (const int code = state->decide(Call::Open, name)) return code;

    faulty->state = state;
    faulty->path = name;
    // The real object lives inside the same block SQLite allocated, after the header.
    faulty->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    // Cleared so that after a failed real open the check below can tell whether it set methods.
    faulty->real->pMethods = nullptr;
    const int rc = state->real->xOpen(state->real, name, faulty->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // SQLite would close a file whose methods are set even after a failed
        // open; it only sees the wrapper, so the wrapper does it.
        if (faulty->real->pMethods != nullptr) faulty->real->pMethods->xClose(faulty->real);
        return rc;
    }
    // Keeps the index within kMethods: a real version above 3 gets the version-3 wrapper, one
    // below 1 gets version 1.
    const int version = std::clamp(faulty->real->pMethods->iVersion, 1, 3);
    faulty->base.pMethods = &kMethods[version - 1];
    // Only successful opens are counted, matching the single decrement in fileClose.
    ++state->openFiles;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    if (const int code = stateOf(vfs)->decide(Call::Delete, name)) return code;
    return realOf(vfs)->xDelete(realOf(vfs), name, syncDir);
}

int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    if (const int code = stateOf(vfs)->decide(Call::Access, name)) {
        *result = 0;
        return code;
    }
    return realOf(vfs)->xAccess(realOf(vfs), name, flags, result);
}

// Path handling, loading, randomness, time and system calls are forwarded uncounted.
int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return realOf(vfs)->xFullPathname(realOf(vfs), name, size, out);
}

void* vfsDlOpen(sqlite3_vfs* vfs, const char* name) {
    return realOf(vfs)->xDlOpen(realOf(vfs), name);
}

void vfsDlError(sqlite3_vfs* vfs, int size, char* message) {
    realOf(vfs)->xDlError(realOf(vfs), size, message);
}

void (*vfsDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
    return realOf(vfs)->xDlSym(realOf(vfs), library, symbol);
}

void vfsDlClose(sqlite3_vfs* vfs, void* library) { realOf(vfs)->xDlClose(realOf(vfs), library); }

int vfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
    return realOf(vfs)->xRandomness(realOf(vfs), size, out);
}

int vfsSleep(sqlite3_vfs* vfs, int microseconds) {
    return realOf(vfs)->xSleep(realOf(vfs), microseconds);
}

int vfsCurrentTime(sqlite3_vfs* vfs, double* now) {
    return realOf(vfs)->xCurrentTime(realOf(vfs), now);
}

int vfsGetLastError(sqlite3_vfs* vfs, int size, char* message) {
    return realOf(vfs)->xGetLastError(realOf(vfs), size, message);
}

int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return realOf(vfs)->xCurrentTimeInt64(realOf(vfs), now);
}

int vfsSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return realOf(vfs)->xSetSystemCall(realOf(vfs), name, call);
}

sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return realOf(vfs)->xGetSystemCall(realOf(vfs), name);
}

const char* vfsNextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return realOf(vfs)->xNextSystemCall(realOf(vfs), name);
}

}  // namespace

FaultyVfs::FaultyVfs() : m_state(std::make_unique<detail::FaultyVfsState>()) {
    // Whatever is default now; inside another FaultyVfs this is that outer wrapper, which is why
    // nesting works.
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) throw std::runtime_error("SQLite has no default VFS to wrap");
    m_state->real = real;

    sqlite3_vfs& vfs = m_state->vfs;
    // Claims no more than it can forward: the members of version 3.
    vfs.iVersion = std::min(real->iVersion, 3);
    // Room for the header plus the real file object that vfsOpen places after it.
    vfs.szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = kName;
    vfs.pAppData = m_state.get();
    vfs.xOpen = vfsOpen;
    vfs.xDelete = vfsDelete;
    vfs.xAccess = vfsAccess;
    vfs.xFullPathname = vfsFullPathname;
    vfs.xDlOpen = vfsDlOpen;
    vfs.xDlError = vfsDlError;
    vfs.xDlSym = vfsDlSym;
    vfs.xDlClose = vfsDlClose;
    vfs.xRandomness = vfsRandomness;
    vfs.xSleep = vfsSleep;
    vfs.xCurrentTime = vfsCurrentTime;
    vfs.xGetLastError = vfsGetLastError;
    if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    if (vfs.iVersion >= 3) {
        vfs.xSetSystemCall = vfsSetSystemCall;
        vfs.xGetSystemCall = vfsGetSystemCall;
        vfs.xNextSystemCall = vfsNextSystemCall;
    }
    // Making it the default affects connections opened from now on; open ones keep the VFS they
    // had.
    const int rc = sqlite3_vfs_register(&vfs, 1);
    if (rc != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot register the faulty VFS: ") +
                                 sqlite3_errstr(rc));
    }
}

FaultyVfs::~FaultyVfs() {
    // Re-registering the real VFS as default before unregistering ours makes exactly the previous
    // default come back, rather than whichever VFS SQLite would promote when the default is
    // removed.
    sqlite3_vfs_register(m_state->real, 1);
    sqlite3_vfs_unregister(&m_state->vfs);
    if (m_state->openFiles > 0) {
        // A connection still holds files (and the VFS) of this object: a test
        // that failed half-way. Its later calls must not reach freed memory,
        // so the state stays, forwarding only, for the rest of the process.
        disarm();
        static_cast<void>(m_state.release());
    }
}

void FaultyVfs::arm(const Fault& fault) {
    // nth 0 would turn a sticky fault into failing every call and a plain one into failing none.
    if (fault.nth < 1) throw std::invalid_argument("a fault fails the 1st matching call or later");
    if (fault.sqliteCode == SQLITE_OK) throw std::invalid_argument("a fault needs an error code");
    const std::lock_guard lock(m_state->mutex);
    m_state->fault = fault;
    // The nth is counted from arming, and fired reports only this fault; the call counts are kept.
    m_state->matched = 0;
    m_state->fired = false;
}

void FaultyVfs::disarm() {
    const std::lock_guard lock(m_state->mutex);
    // Leaves fired and the counts as they are, so they can still be read after disarming.
    m_state->fault.reset();
}

bool FaultyVfs::fired() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->fired;
}

int FaultyVfs::count(Call call, const std::string& fileSuffix) const {
    const std::lock_guard lock(m_state->mutex);
    int total = 0;
    for (const auto& [key, calls] : m_state->counts) {
        // An empty suffix sums the call over all paths; a suffix such as "-journal" sums only the
        // paths ending with it.
        if (key.first == call && std::string_view(key.second).ends_with(fileSuffix)) {
            total += calls;
        }
    }
    return total;
}

void FaultyVfs::resetCounts() {
    const std::lock_guard lock(m_state->mutex);
    // Only the counts are cleared; an armed fault and its progress stay.
    m_state->counts.clear();
}

}  // namespace kelvo::test
