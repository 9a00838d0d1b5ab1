#pragma once
// Replacing a file whole. The new bytes go into a temporary file beside the
// target (".<name>.part-<12 hex digits>": in the target's folder, so that the
// rename cannot cross file systems), which is flushed, closed and renamed over
// the target; the folder is flushed after the rename. At every instant, and
// after a crash, the target is either what it was (or nothing) or the whole
// new file.
//
// A failure at any stage up to the rename leaves the target as it was and
// removes the temporary file. The only stage after which the target has
// changed is the flush of the folder (Stage::FlushFolder): the new file then
// stands at the target but may not survive a crash. Only a process killed
// meanwhile leaves a temporary file behind; removeLeftovers clears those.
//
// Ownership: the object owns its temporary file (and the descriptors of it
// and of its folder) until commit renames it; an object that goes, or that is
// given another file, without a successful rename removes it. Move-only; one
// thread at a time.
//
// Nothing here throws. Failures come back as an Error, which names the stage
// and the system's error; an allocation failure is reported as ENOMEM of the
// stage at hand.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/uniquefd.h"

namespace kelvo {

class AtomicFile {
  public:
    enum class Stage {
        Create,        // making the temporary file: its folder missing, not writable, ...
        Write,         // writing it: a full disk, a failing device, ...
        Flush,         // fsync of the temporary file
        Close,         // close of the temporary file
        BeforeRename,  // the caller's step just before the rename (see commit)
        Rename,        // the rename over the target
        FlushFolder,   // fsync of the folder after the rename: the target has changed
    };

    struct Error {
        Stage stage = Stage::Create;
        std::error_code code;  // empty: no failure
        explicit operator bool() const noexcept { return static_cast<bool>(code); }
    };

    // What must happen just before the rename and only if everything before
    // it succeeded (removing a file that belongs to the one being replaced,
    // for instance). A returned error stops the commit before the rename; so does
    // an exception, as ECANCELED.
    using BeforeRename = std::function<std::error_code()>;

    AtomicFile() noexcept = default;
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for `target`, whose folder must exist (it is
    // never created). Without `exactMode` the file gets 0666 less the umask,
    // as any new file does; with it, exactly those bits (before any byte is
    // written, so a file that will hold secrets is never readable by more).
    // A temporary file this object held before is removed first.
    Error create(const std::filesystem::path& target,
                 std::optional<std::filesystem::perms> exactMode = std::nullopt) noexcept;

    // Appends `size` bytes. A failure removes the temporary file (the object
    // then holds none); the target is untouched.
    Error write(const void* data, std::size_t size) noexcept;

    // Bytes an unprivileged writer may still add on the temporary file's file
    // system; -1 when there is no temporary file or it cannot be asked.
    std::int64_t freeBytes() const noexcept;

    // Flushes and closes the temporary file, runs `beforeRename` (when given),
    // renames the file over the target and flushes the folder. On any error
    // before the rename the temporary file is removed and the target is as it
    // was; see Stage::FlushFolder for the one exception. After commit the
    // object holds no file; a commit without one fails as Stage::Flush with
    // EBADF.
    Error commit(const BeforeRename& beforeRename = nullptr) noexcept;

    // The temporary file's path (<target's folder>/.<name>.part-...), also
    // after it was renamed or removed; empty before create succeeded.
    const std::string& path() const noexcept { return m_path; }

    // Removes what a process killed while it wrote `target` left behind: the
    // temporary files ".<name>.part-<12 hex digits>" in the target's folder,
    // for the target's file name and no other. Only regular files and
    // symbolic links of exactly that name go (a link as the link itself);
    // folders and anything else stay, and so do sub-folders' files. Call it
    // only while nothing writes `target`, in this process or another one.
    static void removeLeftovers(const std::filesystem::path& target) noexcept;

  private:
    // Removes the temporary file, if there is one, and forgets it.
    void discard() noexcept;
    // The error of `stage` from errno, after the temporary file is discarded.
    Error fail(Stage stage) noexcept;

    UniqueFd m_fd;        // the temporary file, open until commit closes it
    UniqueFd m_folderFd;  // its folder (O_PATH): removal and rename by name in it
    std::string m_name;   // the temporary file's name; empty when there is none
    std::string m_path;   // see path()
    std::filesystem::path m_target;
    std::filesystem::path m_folder;  // the target's folder, flushed after the rename
    std::int64_t m_written = 0;
    std::int64_t m_writebackFrom = 0;  // disk writes were started for the bytes before this
};

}  // namespace kelvo
