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
    dao::resumeNext([&] { opened(m_new).AddNew(); });
    assignments();
    update();
}

void TableCopy::copyCurrentRecord(const std::function<void()>& assignments) {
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

long TableCopy::field(const std::string& name) { return field(name, name); }

long TableCopy::field(const std::string& target, const std::string& source) {
    return dao::resumeNext(
        [&] { opened(m_new).Fields(target) = opened(m_old).Fields(source).Value(); });
}

long TableCopy::assign(const std::string& target, const std::function<dao::Variant()>& value) {
    return dao::resumeNext([&] { opened(m_new).Fields(target) = value(); });
}

long TableCopy::set(const std::string& target, const dao::Variant& value) {
    return dao::resumeNext([&] { opened(m_new).Fields(target) = value; });
}

dao::Variant TableCopy::old(const std::string& name) const {
    return opened(m_old).Fields(name).Value();
}

bool TableCopy::oldHasField(const std::string& name) const noexcept {
    return dao::resumeNext([&] { opened(m_old).Fields(name); }) == 0;
}

}  // namespace kelvo
