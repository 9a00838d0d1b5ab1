#include "migration/tablecopy.h"

#include <cstdint>
#include <utility>

#include "migration/databasepair.h"

namespace kelvo {

void noteFailure(std::optional<MigrationFailure>& failure, std::string_view table, long record,
                 std::string_view operation, std::string_view subject,
                 const dao::RunTimeError& error) noexcept {
    if (failure) return;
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
    return attemptStatement(m_failure, m_table, m_records, operation,
                            std::forward<Statement>(statement), subject);
}

template <class Step>
bool TableCopy::walk(const char* operation, Step&& step) {
    m_stats.walkError = attempt(operation, std::forward<Step>(step));
    return m_stats.walkError == 0 && !failed();
}

bool TableCopy::run(const std::function<void()>& assignments,
                    const std::function<void(bool stored)>& afterUpdate) {
    if (failed()) return false;
    std::int32_t count = 0;
    if (!walk("RecordCount", [&] { count = opened(m_old).RecordCount(); })) return false;
    if (count <= 0) return true;
    if (!walk("MoveFirst", [&] { opened(m_old).MoveFirst(); })) return false;
    for (;;) {
        bool atEnd = true;
        if (!walk("EOF", [&] { atEnd = opened(m_old).Eof(); })) return false;
        if (atEnd) return true;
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
    attempt("RecordCount", [&] { newCount = opened(m_new).RecordCount(); });
    m_next = 0;
    if (newCount > 0) {
        attempt("Edit", [&] { opened(m_new).Edit(); });
    } else {
        attempt("AddNew", [&] { opened(m_new).AddNew(); });
    }
    assignments();
    if (update() && newCount > 0) {
        --m_stats.added;
        ++m_stats.edited;
    }
    return !failed();
}

bool TableCopy::newTableEmpty() {
    std::int32_t count = -1;
    attempt("RecordCount", [&] { count = opened(m_new).RecordCount(); });
    return count == 0;
}

// A record that the table refused is dropped here, so that it can never be
// written later. A record that a failure kept out is no refusal.
bool TableCopy::update() {
    if (failed()) {
        if (m_new) m_new->CancelUpdate();
        return false;
    }
    const long error =
        attempt("Update", [&] { opened(m_new).Update(dao::dbUpdateRegular, false); });
    if (error == 0) {
        ++m_stats.added;
        return true;
    }
    if (!failed()) ++m_stats.refused[error];
    if (m_new) m_new->CancelUpdate();
    return false;
}

std::vector<std::string> TableCopy::missingFields(const std::function<void()>& assignments) {
    std::vector<std::string> missing;
    m_missing = &missing;
    assignments();
    m_missing = nullptr;
    return missing;
}

void TableCopy::checkTarget(std::string_view target) {
    const std::string name(target);
    if (dao::resumeNext([&] { opened(m_new).Fields(name); }) != 0) m_missing->push_back(name);
}

TableCopy::Assignment& TableCopy::resolve(std::string_view target, std::string_view source) {
    const std::size_t at = m_next++;
    if (at < m_assignments.size() && m_assignments[at].target == target &&
        m_assignments[at].source == source) {
        return m_assignments[at];
    }
    Assignment assignment{std::string(target), std::string(source), {}, {}, 0};
    assignment.error = dao::resumeNext([&] {
        assignment.to.emplace(opened(m_new).Fields(assignment.target));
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
    if (failed()) return m_failure->number;
    Assignment& assignment = resolve(target, source);
    if (assignment.error != 0) {
        ++m_stats.notCarried[{assignment.target, assignment.error}];
        return assignment.error;
    }
    const long error = attempt(
        "assignment to", [&] { write(*assignment.to, assignment); }, assignment.target);
    if (error != 0 && !failed()) ++m_stats.notCarried[{assignment.target, error}];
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
