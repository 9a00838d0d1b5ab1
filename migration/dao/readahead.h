#pragma once
// Reads a table walk ahead on a thread of its own, so that the engine's work
// of reading the file (each page read, decrypted and checked) runs beside
// the caller's work on each record, on a second core, instead of before it.
//
// The walk's statement stands on a record when reading ahead begins; the
// thread steps it from the next record on and hands over the records, whole
// and in order, through a bounded queue of batches (memory stays flat in the
// table's size). The connection is the thread's alone while it reads: every
// other use of the connection stops the thread first (Connection::settle),
// and the records it had read are still handed over, in their place, before
// the walk goes on without it.
//
// A step that fails on the thread ends the reading: its error is thrown by
// next() in the place of the record it did not reach, exactly as the step
// would have thrown it. A record whose values could not be read (no memory)
// is left on the statement for the caller to read itself, so that the error
// shows where it would have shown without reading ahead.
//
// Owns the thread; borrows the connection, the statement and the schema,
// which must outlive it. Used by one thread, the one that made it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "migration/dao/variant.h"

namespace dao {

class Connection;
class Statement;
class TableSchema;

class ReadAhead {
  public:
    struct Record {
        std::int64_t rowid = 0;
        std::vector<Variant> values;  // column order
    };

    enum class Next {
        Record,    // `record` holds the next record
        End,       // the walk is past its last record
        Stopped,   // the reading stopped; the statement stands after the last record handed over
        OnRecord,  // the reading stopped; the statement stands on the next record, unread
    };

    // Starts the thread; the walk must stand on a record (or have ended).
    ReadAhead(Connection& connection, Statement& walk, const TableSchema& schema);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next record, moved into `record` (whose old values are recycled).
    // Throws the DaoError of the step that failed, in the failed record's
    // place.
    Next next(Record& record);

    // Ends the thread after the record it is reading and waits for it; the
    // records read so far stay to be handed over. Does nothing once done.
    void stop() noexcept;

    // Whether the calling thread is this reader's thread.
    bool onReaderThread() const noexcept;

  private:
    using Batch = std::vector<Record>;
    enum class End { None, Done, Stopped, OnRecord, Failed };

    void read() noexcept;
    // Reads one record from the walk's statement into `record`; false when a
    // value could not be read.
    bool readRecord(Record& record) const noexcept;
    // Puts a batch in the queue; waits while it is full unless `end` is set.
    void deliver(Batch&& batch, End end, std::exception_ptr error = {});

    Connection& m_connection;
    Statement& m_walk;
    const TableSchema& m_schema;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;   // read, not yet taken
    std::vector<Batch> m_spare;  // taken and emptied: the thread refills them
    End m_end = End::None;       // set by the thread when it ends
    std::exception_ptr m_error;  // with End::Failed
    // Set under m_mutex (for the waits), read by the thread between records.
    std::atomic<bool> m_stopping{false};

    Batch m_taking;           // the batch being handed over (caller's thread only)
    std::size_t m_taken = 0;  // how many of it were handed over
    std::thread m_thread;     // last: starts once everything else is set
};

}  // namespace dao
