#pragma once
// The state of one table-type recordset, shared (std::shared_ptr) by the
// Recordset and the Fields taken from it, and made of four parts: the
// table's schema and defaults (TableSchema), its statements
// (TableStatements), where the walk stands (RecordCursor), and the record
// being added or edited (EditBuffer). Here they are put together into the
// record-set operations.
//
// Open until its Recordset closes it (Closed) or its connection releases it
// before closing (Released); from then on checkOpen() throws 3420, and no
// statement is held. Owns the four parts and shares the connection, which
// it keeps until it goes, so that the parts never hold a dangling one.
// Internal to the database layer. Throws DaoError (see Recordset).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "migration/dao/connection.h"
#include "migration/dao/editbuffer.h"
#include "migration/dao/recordcursor.h"
#include "migration/dao/tableschema.h"
#include "migration/dao/tablestatements.h"
#include "migration/dao/variant.h"

namespace dao {

class RecordsetState final : public ConnectionUser {
  public:
    // Reads the table's schema; 3011 when the file has no such table.
    RecordsetState(std::shared_ptr<Connection> connection, const std::string& table);
    ~RecordsetState();
    RecordsetState(const RecordsetState&) = delete;
    RecordsetState& operator=(const RecordsetState&) = delete;

    // The 3420 of a closed recordset or of a field of one: the classic
    // engine's words, then `what`.
    [[noreturn]] static void throwInvalid(std::string_view what);

    // Throws 3420 once the recordset or its connection closed it.
    void checkOpen() const {
        if (m_life == Life::Open && m_connection->isOpen()) [[likely]]
            return;
        throwClosed();
    }
    // By its Recordset: the statements are finalized and the connection no
    // longer knows it.
    void close() noexcept;
    // By its connection, before it closes.
    void releaseStatements() noexcept override;

    const TableSchema& schema() const noexcept { return m_schema; }

    std::int32_t recordCount();
    void moveFirst() { m_cursor.moveFirst(); }
    void moveNext();
    bool eof() { return m_cursor.eof(); }

    // The record being added or edited, else the current record.
    Variant value(std::size_t index) {
        if (m_buffer.active()) return m_buffer.value(index);
        return m_cursor.value(index);
    }
    void setValue(std::size_t index, Variant&& value) { m_buffer.set(index, std::move(value)); }

    void addNew() { m_buffer.addNew(); }
    void edit() { m_buffer.edit(m_cursor.record()); }
    void update();
    void cancelUpdate() noexcept { m_buffer.finish(); }
    // For records added in batches (InsertQueue): update()'s checks on the
    // record being added, then its values go to `into` (swapped) instead of
    // the table; 3001 when a record is being edited.
    void takeAdded(std::vector<Variant>& into);
    // Stores taken records: one as update() stores it, or several in one
    // statement (TableStatements::insertRows).
    void insertAdded(const std::vector<Variant>& values) {
        m_cursor.keep();
        m_statements.insert(values);
    }
    void insertAdded(std::span<const std::vector<Variant>> rows, std::size_t& stored) {
        m_cursor.keep();
        m_statements.insertRows(rows, stored);
    }
    std::size_t rowsPerInsert() { return m_statements.rowsPerInsert(); }

    const std::string& index() const noexcept { return m_index; }
    void setIndex(const std::string& name);

  private:
    enum class Life { Open, Released, Closed };
    [[noreturn]] void throwClosed() const;

    // Declared first: the parts use it until they go.
    std::shared_ptr<Connection> m_connection;
    TableSchema m_schema;
    TableStatements m_statements;
    RecordCursor m_cursor;
    EditBuffer m_buffer;
    std::string m_index;  // "" for stored order
    Life m_life = Life::Open;
};

}  // namespace dao
