/*
 * Copies rows from an old recordset to a new one. walkAndAdd steps the old table through walk();
 * each record then goes through AddNew, the caller's assignments and update(), and every statement
 * runs under resumeNext so its error stops only itself. A Failure-kind error is kept in the shared
 * failure by noteFailure, after which each entry point returns early. In a batched run update()
 * queues records and storeQueue() writes them, then settles the counts that waited on the outcome.
 * Field lookups are cached by their place in each record's sequence.
 */
#include "migration/tablecopy.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "migration/databasepair.h"

namespace kelvo {

void noteFailure(std::optional<MigrationFailure>& failure, std::string_view table, long record,
                 std::string_view operation, std::string_view subject,
                 const dao::RunTimeError& error) noexcept {
    // Only the first failure is kept, whichever copy of the migration meets it.
    if (failure) return;
    // The number and record are set before any string, so an allocation failure below still leaves
    // them in place.
    failure.emplace();
    failure->record = record;
    failure->number = error.number;
    try {
        failure->table = table;
        failure->operation = operation;
        if (!subject.empty()) (failure->operation += " ") += subject;
        failure->description = error.description;
    } catch (...) {
        // Out of memory: the number alone stops the migration all the same.
    }
}

TableCopy::TableCopy(std::optional<dao::Recordset>& oldTable,
                     std::optional<dao::Recordset>& newTable, std::string table,
                     std::optional<MigrationFailure>& failure)
    : m_old(oldTable), m_new(newTable), m_table(std::move(table)), m_failure(failure) {}

template <class Statement>
long TableCopy::attempt(std::string_view operation, Statement&& statement,
                        std::string_view subject) {
    dao::RunTimeError error;
    const long number = dao::resumeNext(std::forward<Statement>(statement), &error);
    // Only a Failure-kind error stores the queue first: the queued records came before it and are
    // written before the failure stops the copy.
    if (number != 0 && dao::errorKind(number) == dao::ErrorKind::Failure) {
        storeQueue();
        noteFailure(m_failure, m_table, m_records, operation, subject, error);
    }
    return number;
}

template <class Step>
bool TableCopy::walk(const char* operation, Step&& step) {
    dao::RunTimeError error;
    const long number = dao::resumeNext(std::forward<Step>(step), &error);
    // A step that worked still ends the walk once a failure has been noted.
    if (number == 0) return !failed();
    // The walk ends here, after the records before: when one of them meets
    // a failure, the walk never got this far.
    storeQueue();
    // Storing the queue may itself have noted a failure; that one stands, and walkError is left
    // unset.
    if (failed()) return false;
    m_stats.walkError = number;
    if (dao::errorKind(number) == dao::ErrorKind::Failure) {
        noteFailure(m_failure, m_table, m_records, operation, {}, error);
    }
    return false;
}

bool TableCopy::run(const std::function<void()>& assignments,
                    const std::function<void(bool stored)>& afterUpdate) {
    // A copy that needs each record's outcome before the next adds them one by one.
    if (m_addBatch > 1 && !afterUpdate) m_queue.emplace(m_addBatch);
    const bool readToEnd = walkAndAdd(assignments, afterUpdate);
    // Stored on every way out of the walk, so queued records are written and their deferred counts
    // settled before the queue is dropped.
    storeQueue();
    m_queue.reset();
    return readToEnd && !failed();
}

bool TableCopy::walkAndAdd(const std::function<void()>& assignments,
                           const std::function<void(bool stored)>& afterUpdate) {
    if (failed()) return false;
    std::int32_t count = 0;
    if (!walk("RecordCount", [&] { count = opened(m_old).RecordCount(); })) return false;
    // A negative count is treated like zero, and the table counts as read to its end.
    if (count <= 0) return true;
    if (!walk("MoveFirst", [&] { opened(m_old).MoveFirst(); })) return false;
    for (;;) {
        bool atEnd = true;
        if (!walk("EOF", [&] { atEnd = opened(m_old).Eof(); })) return false;
        if (atEnd) return true;
        // Counted before the add; storeQueue takes the count back for records that a batch failure
        // shows were never begun.
        ++m_stats.read;
        const bool stored = addRecord(assignments);
        if (afterUpdate && !failed()) afterUpdate(stored);
        if (failed()) return false;
        if (!walk("MoveNext", [&] { opened(m_old).MoveNext(); })) return false;
    }
}

bool TableCopy::addRecord(const std::function<void()>& assignments) {
    if (failed()) return false;
    ++m_records;
    // Each record's assignments start again at place 0, so resolve() meets its cached lookups in
    // order.
    m_next = 0;
    attempt("AddNew", [&] { opened(m_new).AddNew(); });
    assignments();
    return update();
}

bool TableCopy::copyFirstRecord(const std::function<void()>& assignments) {
    if (failed()) return false;
    std::int32_t oldCount = 0;
    if (!walk("RecordCount", [&] { oldCount = opened(m_old).RecordCount(); })) return false;
    if (oldCount <= 0) return true;
    if (!walk("MoveFirst", [&] { opened(m_old).MoveFirst(); })) return false;
    ++m_stats.read;
    ++m_records;

    // A new file whose Settings table is empty gets the user's record added;
    // editing would find no record and drop the user's settings.
    std::int32_t newCount = 0;
    // If this count cannot be read, newCount stays 0 and the record is added rather than edited.
    attempt("RecordCount", [&] { newCount = opened(m_new).RecordCount(); });
    m_next = 0;
    if (newCount > 0) {
        attempt("Edit", [&] { opened(m_new).Edit(); });
    } else {
        attempt("AddNew", [&] { opened(m_new).AddNew(); });
    }
    assignments();
    // update() counted the record as added, so an edit is moved over to edited.
    if (update() && newCount > 0) {
        --m_stats.added;
        ++m_stats.edited;
    }
    return !failed();
}

bool TableCopy::newTableEmpty() {
    // Starting at -1 makes an unreadable count answer false.
    std::int32_t count = -1;
    attempt("RecordCount", [&] { count = opened(m_new).RecordCount(); });
    return count == 0;
}

// A record that the table refused is dropped here, so that it can never be
// written later. A record that a failure kept out is no refusal.
bool TableCopy::update() {
    if (failed()) {
        // CancelUpdate drops the begun add or edit; m_new is checked because the new table may not
        // have opened.
        if (m_new) m_new->CancelUpdate();
        return false;
    }
    // In a batched run the record waits in the queue, after Update's checks.
    const long error = attempt("Update", [&] {
        if (m_queue) {
            m_queue->take(opened(m_new));
        } else {
            opened(m_new).Update(dao::dbUpdateRegular, false);
        }
    });
    if (error != 0) {
        // A Failure belongs to the migration and is no refusal, so only other errors count as
        // refused.
        if (!failed()) countRefused(error);
        if (m_new) m_new->CancelUpdate();
        return false;
    }
    if (!m_queue) {
        ++m_stats.added;
        return true;
    }
    m_queued.push_back(m_records);
    if (m_queue->full()) storeQueue();
    return false;  // not known yet; a batched run asks no one
}

void TableCopy::storeQueue() {
    if (!m_queue) return;
    const long current = m_records;
    long last = current;  // the last record begun, as one record at a time has it
    if (m_queue->size() > 0) {
        long refused = 0;
        dao::RunTimeError error;
        const long number = dao::resumeNext(
            [&] {
                m_queue->store(opened(m_new), [&](std::size_t, const dao::DaoError& refusal) {
                    ++m_stats.refused[refusal.number()];
                    ++refused;
                });
            },
            &error);
        // On success every queued record was handled; on failure, failedAt() says how many were.
        // Example: with 5 queued, 1 refused and no failure, added grows by 4.
        const std::size_t stored = number == 0 ? m_queued.size() : m_queue->failedAt();
        m_stats.added += static_cast<long>(stored) - refused;
        if (number != 0) {
            // A failure that struck once a statement's last record was in
            // (the counter's write) belongs to that record.
            last = m_queued[std::min(stored, m_queued.size() - 1)];
            noteFailure(m_failure, m_table, last, "Update", {}, error);
        }
    }
    // Records begun after last no longer count as read: current 13 and last 12 take 1 off. Without
    // a failure, last equals current.
    m_stats.read -= current - last;
    for (const Deferred& count : m_deferred) {
        // Deferred counts of records after last are dropped, since those records were never begun.
        if (count.record > last) continue;
        if (count.field.empty()) {
            ++m_stats.refused[count.error];
        } else {
            ++m_stats.notCarried[{count.field, count.error}];
        }
    }
    m_deferred.clear();
    m_queued.clear();
}

void TableCopy::countNotCarried(const std::string& field, long error) {
    if (m_queue) {
        m_deferred.push_back({m_records, field, error});
    } else {
        ++m_stats.notCarried[{field, error}];
    }
}

void TableCopy::countRefused(long error) {
    if (m_queue) {
        m_deferred.push_back({m_records, {}, error});
    } else {
        ++m_stats.refused[error];
    }
}

std::vector<std::string> TableCopy::missingFields(const std::function<void()>& assignments) {
    std::vector<std::string> missing;
    // Pointing m_missing at the local makes assignWith only check targets; it is cleared before
    // the vector is returned.
    m_missing = &missing;
    assignments();
    m_missing = nullptr;
    return missing;
}

void TableCopy::checkTarget(std::string_view target) {
    const std::string name(target);
    // Any error from the lookup counts the target as missing.
    if (dao::resumeNext([&] { opened(m_new).Fields(name); }) != 0) m_missing->push_back(name);
}

TableCopy::Assignment& TableCopy::resolve(std::string_view target, std::string_view source) {
    const std::size_t at = m_next++;
    // A cached entry is reused only when both names match at this place; otherwise the lookup is
    // made again and replaces it. Example: with (A, A), (B, B) cached, a record writing (A, A),
    // (C, none) redoes place 1.
    if (at < m_assignments.size() && m_assignments[at].target == target &&
        m_assignments[at].source == source) {
        return m_assignments[at];
    }
    Assignment assignment{std::string(target), std::string(source), {}, {}, 0};
    assignment.error = dao::resumeNext([&] {
        assignment.to.emplace(opened(m_new).Fields(assignment.target));
        // An empty source means assign() or set(), so no old field is looked up.
        if (!assignment.source.empty())
            assignment.from.emplace(opened(m_old).Fields(assignment.source));
    });
    if (at < m_assignments.size()) {
        m_assignments[at] = std::move(assignment);
    } else {
        m_assignments.push_back(std::move(assignment));
    }
    return m_assignments[at];
}

// Every assignment: looked up once, made under the error rule, and counted
// when it fails. While missingFields() runs, only the target is looked up.
template <class Write>
long TableCopy::assignWith(std::string_view target, std::string_view source, Write&& write) {
    if (m_missing != nullptr) {
        checkTarget(target);
        return 0;
    }
    // After a failure nothing is written or counted; the failure's number is returned.
    if (failed()) return m_failure->number;
    Assignment& assignment = resolve(target, source);
    if (assignment.error != 0) {
        // A failed lookup counts as not carried on every record, without looking again.
        countNotCarried(assignment.target, assignment.error);
        return assignment.error;
    }
    const long error = attempt(
        "assignment to", [&] { write(*assignment.to, assignment); }, assignment.target);
    if (error != 0 && !failed()) countNotCarried(assignment.target, error);
    return error;
}

long TableCopy::field(std::string_view name) { return field(name, name); }

long TableCopy::field(std::string_view target, std::string_view source) {
    return assignWith(target, source,
                      [](dao::Field& to, const Assignment& a) { to = a.from->Value(); });
}

long TableCopy::assign(std::string_view target, const std::function<dao::Variant()>& value) {
    return assignWith(target, {}, [&](dao::Field& to, const Assignment&) { to = value(); });
}

long TableCopy::set(std::string_view target, const dao::Variant& value) {
    return assignWith(target, {}, [&](dao::Field& to, const Assignment&) { to = value; });
}

dao::Variant TableCopy::old(const std::string& name) const {
    return opened(m_old).Fields(name).Value();
}

bool TableCopy::oldHasField(const std::string& name) const noexcept {
    return dao::resumeNext([&] { opened(m_old).Fields(name); }) == 0;
}

}  // namespace kelvo
