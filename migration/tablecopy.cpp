#include "migration/tablecopy.h"

#include <cstdint>

#include "migration/databasepair.h"
#include "migration/errorrule.h"

namespace kelvo {

TableCopy::TableCopy(std::optional<dao::Recordset>& oldTable,
                     std::optional<dao::Recordset>& newTable) noexcept
    : m_old(oldTable), m_new(newTable) {}

bool TableCopy::run(const std::function<void()>& assignments,
                    const std::function<void()>& afterUpdate) {
    std::int32_t count = 0;
    if (dao::resumeNext([&] { count = opened(m_old).RecordCount(); }) != 0) return false;
    if (count <= 0) return true;
    if (dao::resumeNext([&] { opened(m_old).MoveFirst(); }) != 0) return false;
    for (;;) {
        bool atEnd = true;
        if (dao::resumeNext([&] { atEnd = opened(m_old).Eof(); }) != 0) return false;
        if (atEnd) return true;
        addRecord(assignments);
        if (afterUpdate) afterUpdate();
        if (dao::resumeNext([&] { opened(m_old).MoveNext(); }) != 0) return false;
    }
}

void TableCopy::addRecord(const std::function<void()>& assignments) {
    m_next = 0;
    dao::resumeNext([&] { opened(m_new).AddNew(); });
    assignments();
    update();
}

void TableCopy::copyCurrentRecord(const std::function<void()>& assignments) {
    m_next = 0;
    dao::resumeNext([&] { opened(m_new).Edit(); });
    assignments();
    update();
}

// A record that the table refused is dropped here, so that it can never be
// written later.
void TableCopy::update() {
    if (dao::resumeNext([&] { opened(m_new).Update(dao::dbUpdateRegular, false); }) != 0 && m_new) {
        m_new->CancelUpdate();
    }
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

long TableCopy::field(std::string_view name) { return field(name, name); }

long TableCopy::field(std::string_view target, std::string_view source) {
    Assignment& assignment = resolve(target, source);
    if (assignment.error != 0) return assignment.error;
    return dao::resumeNext([&] { *assignment.to = assignment.from->Value(); });
}

long TableCopy::assign(std::string_view target, const std::function<dao::Variant()>& value) {
    Assignment& assignment = resolve(target, {});
    if (assignment.error != 0) return assignment.error;
    return dao::resumeNext([&] { *assignment.to = value(); });
}

long TableCopy::set(std::string_view target, const dao::Variant& value) {
    Assignment& assignment = resolve(target, {});
    if (assignment.error != 0) return assignment.error;
    return dao::resumeNext([&] { *assignment.to = value; });
}

dao::Variant TableCopy::old(const std::string& name) const {
    return opened(m_old).Fields(name).Value();
}

bool TableCopy::oldHasField(const std::string& name) const noexcept {
    return dao::resumeNext([&] { opened(m_old).Fields(name); }) == 0;
}

}  // namespace kelvo
