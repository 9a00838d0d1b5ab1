/*
 * Opens one client database file on a thread that the constructor starts. wait() joins that
 * thread, opens the file in place when no thread started, and opens it once more after a lock
 * error. take() waits, then hands the database out once.
 */
#include "migration/pendingopen.h"

#include <utility>

#include "migration/dao/daoerror.h"
#include "migration/dao/schemafile.h"

namespace kelvo {

PendingOpen::PendingOpen(std::filesystem::path path) noexcept : m_path(std::move(path)) {
    try {
        m_thread = std::thread([this] { open(); });
    } catch (...) {
        // No thread to be had: wait() opens the file.
    }
}

PendingOpen::~PendingOpen() {
    if (m_thread.joinable()) m_thread.join();
}

void PendingOpen::open() noexcept {
    m_number =
        dao::resumeNext([&] { m_database.emplace(dao::openClientDatabase(m_path)); }, &m_error);
    m_opened = true;
}

long PendingOpen::wait(dao::RunTimeError* error) noexcept {
    if (m_thread.joinable()) m_thread.join();
    // m_opened is still false after the join only when the constructor got no thread.
    if (!m_opened) open();
    if (m_number == dao::errLocked && !m_retried) {
        m_retried = true;
        open();
    }
    if (m_number != 0 && error != nullptr) {
        error->number = m_number;
        try {
            error->description = m_error.description;
        } catch (...) {
            // Out of memory: the number alone tells it.
        }
    }
    return m_number;
}

std::optional<dao::Database> PendingOpen::take() noexcept {
    wait();
    // Exchanging with nullopt leaves the member empty, so a second take() returns nothing.
    return std::exchange(m_database, std::nullopt);
}

}  // namespace kelvo
