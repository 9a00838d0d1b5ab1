#pragma once
// A table-type recordset: one whole table of an open database, walked record
// by record in the table's stored order (insertion order) or, once an index
// is set, in that index's order. Records are streamed from the file, never
// loaded as a whole, so a table of any size is walked in constant memory.
//
// The Recordset shares its state (RecordsetState) with the Fields taken
// from it: moving the Recordset keeps them valid; closing or destroying it
// closes the state, and the Fields then throw 3420. Move-only; used by one
// thread at a time, as its database is.
//
// Every operation throws DaoError on failure, with the classic numbers:
// 3265 unknown field, 3800 unknown index, 3021 no current record, 3020
// Update without AddNew/Edit, 3421/3163/3349 refused conversions, 3022
// duplicate key, 3314 required field Null, 3420 used after Close.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "migration/dao/field.h"
#include "migration/dao/fieldtype.h"
#include "migration/dao/variant.h"

namespace dao {

class Connection;
class RecordsetState;

inline constexpr int dbOpenTable = 1;
inline constexpr int dbUpdateRegular = 1;

class Recordset {
  public:
    // Opened by Database::OpenRecordset.
    Recordset(std::shared_ptr<Connection> connection, const std::string& table);
    ~Recordset();
    Recordset(Recordset&&) noexcept;
    // Closes this recordset (its Fields throw 3420), then takes the other's.
    Recordset& operator=(Recordset&&) noexcept;
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    const std::string& Name() const;
    std::int32_t RecordCount() const;

    void MoveFirst();
    void MoveNext();
    // True once past the last record (spelled Eof: EOF is a C library macro).
    bool Eof() const;

    // The named field (case-insensitive); 3265 when the table has none.
    Field Fields(const std::string& name);
    // The field at a position of the table's column order.
    Field Fields(std::size_t index);
    std::size_t fieldCount() const;

    void AddNew();  // a new record holding the table's defaults
    void Edit();    // the current record, or the first one right after opening
    void Update(int type = dbUpdateRegular, bool force = false);
    void CancelUpdate() noexcept;

    // The index that orders the records ("" for stored order). Setting a name
    // that is not an index of this table throws 3800 and keeps the order.
    const std::string& Index() const;
    void setIndex(const std::string& name);

    void Close() noexcept;

  private:
    friend class InsertQueue;                 // adds records in batches through the state
    RecordsetState& state() const;            // throws 3420 once closed
    std::shared_ptr<RecordsetState> m_state;  // empty once closed
};

}  // namespace dao
