#pragma once
// The table copy loop that both migrations run for every row-by-row table,
// and the assignments that their field lists are made of. It works on an old
// table and a new table that the caller has opened (either may have failed to
// open), and follows the error rule: every statement (add, field copy,
// update, move) fails on its own and the copy goes on with the next.
//
// Except for a failure of the storage or the engine (an error of kind
// Failure: the disk is full, an I/O error, ...), which is no verdict on a
// record: it is kept in the migration's failure, shared by all the copies of
// one migration, and from then on no copy adds, assigns or moves anything.
//
// Nothing here throws, except old(), which is meant for use inside assign().
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "migration/dao/errorrule.h"
#include "migration/dao/insertqueue.h"
#include "migration/dao/recordset.h"
#include "migration/dao/variant.h"
#include "migration/migrationresult.h"

namespace kelvo {

class TableCopy {
  public:
    // What one copy did, by counts and error numbers only: never a value.
    using Stats = CopyStats;

    // `table` names the copy in a failure; `failure` is the migration's.
    TableCopy(std::optional<dao::Recordset>& oldTable, std::optional<dao::Recordset>& newTable,
              std::string table, std::optional<MigrationFailure>& failure);

    // One added new record per old record, in the old table's stored order,
    // after whatever the new table already holds: add, `assignments`, update,
    // then `afterUpdate` with whether the update stored the record, then the
    // move to the next old record. A record that the new table refuses is
    // dropped at once.
    //
    // Returns true when the old table was read to its end (an empty table
    // included). When its record count, the move to its first record, the
    // end test or a move to the next record fails, the loop ends at once and
    // returns false (stats().walkError says why): the table cannot be
    // walked, and going on would repeat a record or never end. It also ends,
    // returning false, once the migration has a failure.
    //
    // With batchAdds() and no `afterUpdate`, the records are stored in
    // batches; what the copy stores and reports stays the same.
    bool run(const std::function<void()>& assignments,
             const std::function<void(bool stored)>& afterUpdate = {});

    // From now on run() without `afterUpdate` queues up to `records` added
    // records (after each one's assignments and Update's checks) and stores
    // them together (dao::InsertQueue). The queue is stored before anything
    // that needs the records' outcome: a failure of either table, a walk
    // that ends, the end of run(). 0 or 1: one record at a time.
    void batchAdds(std::size_t records) noexcept { m_addBatch = records; }

    // One added record: add, `assignments`, update; a record that the new
    // table refuses is dropped at once. Returns whether it was stored (in a
    // batched run(): false, not known yet).
    bool addRecord(const std::function<void()>& assignments);

    // The single-record copy from the old table's first record: into the
    // new table's first record (edited in place), or into an added record
    // when the new table has none. Without an old record nothing is written.
    // Returns false when the old table could not be read (its record count
    // or its first record failed); true otherwise.
    bool copyFirstRecord(const std::function<void()>& assignments);

    // Whether the new table holds no record; false when its record count
    // cannot be read.
    bool newTableEmpty();

    // The fields that `assignments` write and that the new table lacks
    // (nothing is read, added or written): the new table cannot take the
    // copy unless this is empty. The caller checks that the table opened.
    std::vector<std::string> missingFields(const std::function<void()>& assignments);

    // Field copy: the new record's field `name` receives the old record's
    // field of the same name, converted to the new field's type. Returns the
    // error number (0 when the copy was made).
    long field(std::string_view name);
    // Field copy from an old field of another name.
    long field(std::string_view target, std::string_view source);
    // The new record's field `target` receives the value that `value` gives;
    // when `value` throws (an old field is missing, ...) the field keeps its
    // value. Returns the error number.
    long assign(std::string_view target, const std::function<dao::Variant()>& value);

    // The new record's field `target` receives a fixed value, converted to
    // the field's type. Returns the error number.
    long set(std::string_view target, const dao::Variant& value);

    // The old record's value of `name`; throws DaoError (3265 no such field,
    // 3021 no current record, 3420 table not opened).
    dao::Variant old(const std::string& name) const;
    // Whether the old table has a field of that name.
    bool oldHasField(const std::string& name) const noexcept;

    const Stats& stats() const noexcept { return m_stats; }
    // Whether the migration has a failure: then this copy does nothing more.
    bool failed() const noexcept { return m_failure.has_value(); }

  private:
    // The fields that one assignment names. The assignments of every record
    // name the same fields in the same order, so each is looked up once per
    // table (a field that is missing stays missing) and found again by its
    // place in the record's sequence.
    struct Assignment {
        std::string target;
        std::string source;  // empty when the value is no field copy
        std::optional<dao::Field> to;
        std::optional<dao::Field> from;
        long error = 0;  // the lookup's error number
    };
    Assignment& resolve(std::string_view target, std::string_view source);
    template <class Write>
    long assignWith(std::string_view target, std::string_view source, Write&& write);
    // Update, or in a batched run the record queued (and a full queue stored).
    bool update();
    bool walkAndAdd(const std::function<void()>& assignments,
                    const std::function<void(bool stored)>& afterUpdate);
    // Stores the queued records, then counts what waited for them. Does
    // nothing unless a batched run is on.
    void storeQueue();
    // Counted at once, or, in a batched run, once the records queued before
    // have been stored: a failure among them means this record never was
    // begun.
    void countNotCarried(const std::string& field, long error);
    void countRefused(long error);
    // Runs `step` on the old table; false (and the walk's error noted) when it fails.
    template <class Step>
    bool walk(const char* operation, Step&& step);
    // Runs `statement` under the error rule; a Failure becomes the migration's,
    // after the queued records have been stored (they came first).
    template <class Statement>
    long attempt(std::string_view operation, Statement&& statement, std::string_view subject = {});
    // While missingFields() runs: records `target` when the new table lacks it.
    void checkTarget(std::string_view target);

    std::vector<Assignment> m_assignments;
    std::size_t m_next = 0;  // place of the next assignment in the record's sequence
    long m_records = 0;      // records begun so far: the current one's place
    std::vector<std::string>* m_missing = nullptr;  // set while missingFields() runs
    Stats m_stats;

    std::size_t m_addBatch = 0;
    std::optional<dao::InsertQueue> m_queue;  // while a batched run is on
    std::vector<long> m_queued;               // the queued records' places
    // A count that waits for the queued records: a field not carried, or
    // (empty field) a record refused by Update's checks.
    struct Deferred {
        long record;
        std::string field;
        long error;
    };
    std::vector<Deferred> m_deferred;

    std::optional<dao::Recordset>& m_old;
    std::optional<dao::Recordset>& m_new;
    std::string m_table;
    std::optional<MigrationFailure>& m_failure;
};

// Keeps `error` as the migration's failure. Never throws: without memory for
// the words, the number is kept alone.
void noteFailure(std::optional<MigrationFailure>& failure, std::string_view table, long record,
                 std::string_view operation, std::string_view subject,
                 const dao::RunTimeError& error) noexcept;

// Runs `statement` under the error rule, as dao::resumeNext does, and returns
// its error number. An error of kind Failure becomes the migration's
// `failure`, unless it has one already, with where it happened.
// `subject` (a field's name) follows the operation in the failure's words.
template <class Statement>
long attemptStatement(std::optional<MigrationFailure>& failure, std::string_view table, long record,
                      std::string_view operation, Statement&& statement,
                      std::string_view subject = {}) noexcept {
    dao::RunTimeError error;
    const long number = dao::resumeNext(std::forward<Statement>(statement), &error);
    if (number != 0 && !failure && dao::errorKind(number) == dao::ErrorKind::Failure) {
        noteFailure(failure, table, record, operation, subject, error);
    }
    return number;
}

}  // namespace kelvo
