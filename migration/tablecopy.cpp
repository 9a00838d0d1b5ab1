#include "migration/tablecopy.h"

#include <cstdint>
#include <utility>

#include "migration/databasepair.h"
#include "migration/errorrule.h"

namespace kelvo {

TableCopy::TableCopy(std::optional<dao::Recordset>& oldTable,
                     std::optional<dao::Recordset>& newTable) noexcept
    : m_old(oldTable), m_new(newTable) {}

template <class Step>
bool TableCopy::walk(Step&& step) {
    m_stats.walkError = dao::resumeNext(std::forward<Step>(step));
    return m_stats.walkError == 0;
}

bool TableCopy::run(const std::function<void()>& assignments,
                    const std::function<void(bool stored)>& afterUpdate) {
    std::int32_t count = 0;
    if (!walk([&] { count = opened(m_old).RecordCount(); })) return false;
    if (count <= 0) return true;
    if (!walk([&] { opened(m_old).MoveFirst(); })) return false;
    for (;;) {
        bool atEnd = true;
        if (!walk([&] { atEnd = opened(m_old).Eof(); })) return false;
        if (atEnd) return true;
        ++m_stats.read;
        const bool stored = addRecord(assignments);
        if (afterUpdate) afterUpdate(stored);
        if (!walk([&] { opened(m_old).MoveNext(); })) return false;
    }
}

bool TableCopy::addRecord(const std::function<void()>& assignments) {
    m_next = 0;
    dao::resumeNext([&] { opened(m_new).AddNew(); });
    assignments();
    return update();
}

bool TableCopy::copyFirstRecord(const std::function<void()>& assignments) {
    std::int32_t oldCount = 0;
    if (!walk([&] { oldCount = opened(m_old).RecordCount(); })) return false;
    if (oldCount <= 0) return true;
    if (!walk([&] { opened(m_old).MoveFirst(); })) return false;
    ++m_stats.read;

    // A new file whose Settings table is empty gets the user's record added;
    // editing would find no record and drop the user's settings.
    std::int32_t newCount = 0;
    dao::resumeNext([&] { newCount = opened(m_new).RecordCount(); });
    m_next = 0;
    if (newCount > 0) {
        dao::resumeNext([&] { opened(m_new).Edit(); });
    } else {
        dao::resumeNext([&] { opened(m_new).AddNew(); });
    }
    assignments();
    if (update() && newCount > 0) {
        --m_stats.added;
        ++m_stats.edited;
    }
    return true;
}

// A record that the table refused is dropped here, so that it can never be
// written later.
bool TableCopy::update() {
    const long error = dao::resumeNext([&] { opened(m_new).Update(dao::dbUpdateRegular, false); });
    if (error == 0) {
        ++m_stats.added;
        return true;
    }
    ++m_stats.refused[error];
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
    Assignment& assignment = resolve(target, source);
    const long error = assignment.error != 0
                           ? assignment.error
                           : dao::resumeNext([&] { write(*assignment.to, assignment); });
    if (error != 0) ++m_stats.notCarried[{assignment.target, error}];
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
