#pragma once
// The open of one client database file (with the client's connect string,
// shared, read-write: a journal that a killed client left beside its file is
// played back on the first read, which a read-only open refuses), begun on a
// thread of its own. Opening derives the file's key from the password, slow
// work that is the same for a file of any size; begun early, it runs beside
// whatever the caller does until it needs the file. Without a thread to be
// had, wait() opens the file.
//
// Begun early, the open may meet a writer that has not ended yet (the
// client, killed a moment before): an open that found the file locked is
// made once more by wait(), which waits for the lock as any open does.
//
// Nothing here throws: the open's error is kept as the error rule keeps it.
// Neither copied nor moved; the destructor waits for the open to end, and a
// database that was never taken then closes without changes.
#include <filesystem>
#include <optional>
#include <thread>

#include "migration/dao/database.h"
#include "migration/dao/errorrule.h"

namespace kelvo {

class PendingOpen {
  public:
    explicit PendingOpen(std::filesystem::path path) noexcept;
    ~PendingOpen();
    PendingOpen(const PendingOpen&) = delete;
    PendingOpen& operator=(const PendingOpen&) = delete;

    const std::filesystem::path& path() const noexcept { return m_path; }

    // Waits for the open. Returns its error number (0 when the file is open),
    // and fills `error` with the number and words when it failed.
    long wait(dao::RunTimeError* error = nullptr) noexcept;
    // The open database, once wait() returned 0; empty otherwise, and once taken.
    std::optional<dao::Database> take() noexcept;

  private:
    void open() noexcept;

    std::filesystem::path m_path;
    std::optional<dao::Database> m_database;
    dao::RunTimeError m_error;
    long m_number = 0;
    bool m_opened = false;   // open() ran (on the thread or in wait())
    bool m_retried = false;  // wait() opened the file once more after a lock
    std::thread m_thread;
};

}  // namespace kelvo
