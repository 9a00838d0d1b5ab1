#include "migration/dao/readahead.h"

#include <utility>

#include "migration/dao/connection.h"
#include "migration/dao/statement.h"
#include "migration/dao/storedvalue.h"
#include "migration/dao/tableschema.h"

namespace dao {
namespace {

// Records per batch, and batches the queue holds: enough to keep both
// threads busy over a page or two of records, little enough to stay a
// fraction of the page cache whatever the table's size.
constexpr std::size_t kBatchRecords = 256;
constexpr std::size_t kQueuedBatches = 4;

// The reader whose thread this is, if any.
thread_local const ReadAhead* t_reader = nullptr;

}  // namespace

ReadAhead::ReadAhead(Connection& connection, Statement& walk, const TableSchema& schema)
    : m_connection(connection), m_walk(walk), m_schema(schema) {
    m_connection.beginReadAhead(this);
    try {
        m_thread = std::thread([this] { read(); });
    } catch (...) {
        m_connection.endReadAhead(this);
        throw;
    }
}

ReadAhead::~ReadAhead() { stop(); }

bool ReadAhead::onReaderThread() const noexcept { return t_reader == this; }

void ReadAhead::stop() noexcept {
    if (!m_thread.joinable()) return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping.store(true, std::memory_order_relaxed);
    }
    m_changed.notify_all();
    m_thread.join();
    m_connection.endReadAhead(this);
}

ReadAhead::Next ReadAhead::next(Record& record) {
    if (m_taken == m_taking.size()) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_end != End::None; });
        if (m_queue.empty()) {
            lock.unlock();
            stop();
            switch (m_end) {
                case End::Done:
                    return Next::End;
                case End::OnRecord:
                    return Next::OnRecord;
                case End::Failed:
                    std::rethrow_exception(m_error);
                default:
                    return Next::Stopped;
            }
        }
        // Its records keep their values' room for the thread to reuse.
        m_spare.push_back(std::move(m_taking));
        m_taking = std::move(m_queue.front());
        m_queue.pop_front();
        m_taken = 0;
        lock.unlock();
        m_changed.notify_all();
    }
    std::swap(record, m_taking[m_taken++]);
    return Next::Record;
}

bool ReadAhead::readRecord(Record& record) const noexcept {
    try {
        record.rowid = m_walk.columnInteger(0);
        record.values.resize(m_schema.columnCount());
        for (std::size_t i = 0; i < record.values.size(); ++i) {
            if (!readValueIfConverted(m_walk, static_cast<int>(i) + 1, m_schema.column(i).type,
                                      record.values[i])) {
                return false;
            }
        }
        return true;
    } catch (...) {
        // No memory for the record: the caller reads it itself.
        return false;
    }
}

void ReadAhead::deliver(Batch&& batch, End end, std::exception_ptr error) {
    std::unique_lock lock(m_mutex);
    if (end == End::None) {
        m_changed.wait(lock, [this] {
            return m_stopping.load(std::memory_order_relaxed) || m_queue.size() < kQueuedBatches;
        });
    }
    // Records that were stepped past are delivered even when stopping: the
    // statement cannot give them again.
    if (!batch.empty()) m_queue.push_back(std::move(batch));
    if (end != End::None) {
        m_end = end;
        m_error = std::move(error);
    }
    lock.unlock();
    m_changed.notify_all();
}

void ReadAhead::read() noexcept {
    t_reader = this;
    Batch batch;
    std::size_t filled = 0;
    End end = End::None;
    try {
        while (end == End::None) {
            {
                const std::lock_guard lock(m_mutex);
                if (!m_spare.empty()) {
                    batch = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
            batch.resize(kBatchRecords);
            filled = 0;
            while (end == End::None && filled < kBatchRecords) {
                if (m_stopping.load(std::memory_order_relaxed)) {
                    end = End::Stopped;
                } else if (!m_walk.step()) {  // a failing step throws
                    end = End::Done;
                } else if (!readRecord(batch[filled])) {
                    end = End::OnRecord;
                } else {
                    ++filled;
                }
            }
            batch.resize(filled);
            deliver(std::move(batch), end);
            batch = Batch();
        }
    } catch (...) {
        // The records before the failed step are handed over before its error.
        const std::exception_ptr error = std::current_exception();
        if (end == End::None) {
            batch.resize(filled);
            try {
                deliver(std::move(batch), End::Failed, error);
                return;
            } catch (...) {
            }
        }
        // No memory to queue them: the error comes at once, and the
        // migration fails rather than skipping records.
        const std::lock_guard lock(m_mutex);
        m_end = End::Failed;
        m_error = error;
        m_changed.notify_all();
    }
}

}  // namespace dao
