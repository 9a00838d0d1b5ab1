/*
 * Builds one table recordset's state from its four parts and joins them into the record
 * operations, registering with the connection so that the connection can release the statements
 * before it closes. Both close and releaseStatements drop the walk and the statements; only close
 * also ends a pending add or edit and detaches.
 */
#include "migration/dao/recordsetstate.h"

#include <cstdint>
#include <utility>

#include "migration/dao/daoerror.h"

namespace dao {

RecordsetState::RecordsetState(std::shared_ptr<Connection> connection, const std::string& table)
    : m_connection(std::move(connection)),
      m_schema(*m_connection, table),
      m_statements(*m_connection, m_schema),
      m_cursor(m_schema, m_statements),
      m_buffer(m_schema) {
    m_connection->attach(this);
}

RecordsetState::~RecordsetState() { m_connection->detach(this); }

void RecordsetState::throwInvalid(std::string_view what) {
    // The classic engine's text for 3420.
    throw DaoError(errObjectInvalid, "Object invalid or no longer set: " + std::string(what) + ".");
}

void RecordsetState::throwClosed() const {
    if (m_life == Life::Closed) throwInvalid("recordset closed");
    // Also reached while still Open when the connection itself has closed, and after a release;
    // these messages name the table.
    throwInvalid("recordset '" + m_schema.name() + "' is closed");
}

void RecordsetState::close() noexcept {
    m_life = Life::Closed;
    m_cursor.unset();
    m_statements.release();
    m_buffer.finish();
    m_connection->detach(this);
}

void RecordsetState::releaseStatements() noexcept {
    // A state already Closed stays Closed, so its message stays that of a closed recordset.
    if (m_life == Life::Open) m_life = Life::Released;
    m_cursor.unset();
    m_statements.release();
}

std::int32_t RecordsetState::recordCount() {
    const std::int64_t n = m_statements.count();
    // Clamped rather than wrapped: 3,000,000,000 rows reads as 2,147,483,647.
    return n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
}

void RecordsetState::moveNext() {
    // An edit belongs to the record it began on: leaving the record drops it,
    // even when the step then fails. An added record stays.
    if (!m_cursor.eof()) m_buffer.leaveEdit();
    m_cursor.moveNext();
}

void RecordsetState::update() {
    // The record is checked before any statement runs, so a record the check refuses is never
    // stored.
    m_buffer.checkComplete();
    m_cursor.keep();
    if (m_buffer.mode() == EditBuffer::Mode::Add) {
        m_statements.insert(m_buffer.values());
    } else {
        m_statements.update(m_buffer.values(), m_cursor.rowid());
        // The cursor's copy of the record takes the stored values, so reading it after Update
        // shows them without another read.
        m_cursor.replace(m_buffer.values());
    }
    m_buffer.finish();
}

void RecordsetState::takeAdded(std::vector<Variant>& into) {
    m_buffer.checkComplete();
    if (m_buffer.mode() != EditBuffer::Mode::Add) {
        throw DaoError(errInvalidArgument, "Invalid argument: only an added record can be queued.");
    }
    m_buffer.takeValues(into);
}

void RecordsetState::setIndex(const std::string& name) {
    // Looked up first: an unknown name throws here, before the order or the walk is touched.
    TableSchema::Index found = m_schema.findIndex(*m_connection, name);
    m_index = std::move(found.name);
    // The walk under way ends before its statement goes.
    m_cursor.unset();
    m_statements.orderBy(found.columns);
    // Any record being added or edited is dropped along with the old order.
    m_buffer.finish();
}

}  // namespace dao
