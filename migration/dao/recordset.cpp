#include "migration/dao/recordset.h"


#include <algorithm>
#include <cmath>
#include <optional>

#include "base/strings.h"
#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"
#include "migration/dao/statement.h"

namespace dao {
namespace {

std::string sqlName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

struct Column {
    std::string name;
    FieldType type;
    bool required = false;
    Variant defaultValue;
};

// How each field type is kept in the file: texts as text, whole numbers and
// Yes/No as integers, Single/Double/Currency as reals, dates as ISO text (so
// that the file reads plainly with the SQLCipher shell).
void bindValue(Statement& stmt, int index, const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Null:
            stmt.bindNull(index);
            break;
        case Variant::Type::Boolean:
            stmt.bindInteger(index, value.boolean() ? 1 : 0);
            break;
        case Variant::Type::Integer:
            stmt.bindInteger(index, value.integer());
            break;
        case Variant::Type::Single:
            stmt.bindReal(index, value.single());
            break;
        case Variant::Type::Double:
            stmt.bindReal(index, value.real());
            break;
        case Variant::Type::Currency:
            stmt.bindReal(index, static_cast<double>(value.currency().scaled) / 10000.0);
            break;
        case Variant::Type::Date:
            stmt.bindText(index, value.date().toText());
            break;
        case Variant::Type::Text:
            // The record's buffer outlives the statement's step.
            stmt.bindTextRef(index, value.text());
            break;
    }
}

// The stored value read back as the field's type. A value that the field's
// type cannot hold (written by another program) is returned as stored.
Variant readValue(const Statement& stmt, int index, const FieldType& type) {
    using Kind = FieldType::Kind;
    switch (stmt.columnType(index)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER: {
            const std::int64_t v = stmt.columnInteger(index);
            switch (type.kind()) {
                case Kind::Boolean:
                    return Variant(v != 0);
                case Kind::Currency:
                    return Variant(Currency{v * 10000});
                case Kind::Single:
                    return Variant(static_cast<float>(v));
                case Kind::Double:
                    return Variant(static_cast<double>(v));
                case Kind::DateTime:
                    return Variant(Date{static_cast<double>(v)});
                case Kind::Text:
                case Kind::Memo:
                    return Variant(std::to_string(v));
                default:
                    return Variant(static_cast<long long>(v));
            }
        }
        case SQLITE_FLOAT: {
            const double v = stmt.columnReal(index);
            switch (type.kind()) {
                case Kind::Single:
                    return Variant(static_cast<float>(v));
                case Kind::Currency:
                    return Variant(Currency{std::llround(v * 10000.0)});
                case Kind::DateTime:
                    return Variant(Date{v});
                default:
                    break;
            }
            const Variant raw(v);
            try {
                return type.convert(raw);
            } catch (const DaoError&) {
                return raw;
            }
        }
        default: {
            Variant raw(stmt.columnText(index));
            if (type.isText()) return raw;
            try {
                return type.convert(raw);
            } catch (const DaoError&) {
                return raw;
            }
        }
    }
}

}  // namespace

class Recordset::Impl final : public ConnectionUser {
  public:
    Impl(std::shared_ptr<Connection> connection, const std::string& table)
        : m_connection(std::move(connection)) {
        loadColumns(table);
        m_connection->attach(this);
    }
    ~Impl() { m_connection->detach(this); }

    void releaseStatements() noexcept override {
        m_select.reset();
        m_insert.reset();
        m_update.reset();
        m_closed = true;
    }

    void ensureOpen() const {
        if (m_closed || !m_connection->isOpen()) {
            throw DaoError(errObjectInvalid, "Object invalid or no longer set: recordset '" +
                                                 m_table + "' is closed.");
        }
    }

    std::size_t fieldIndex(const std::string& name) const {
        // Callers ask for the fields in the same order record after record and
        // spell them as the schema does: look after the last one found first.
        const std::size_t n = m_columns.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (m_nextField + k) % n;
            if (m_columns[i].name == name) {
                m_nextField = i + 1;
                return i;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (kelvo::equalsNoCase(m_columns[i].name, name)) return i;
        }
        throw DaoError(errItemNotFound, "Item not found in this collection: table '" + m_table +
                                            "' has no field '" + name + "'.");
    }

    std::int32_t recordCount() const {
        Statement count = m_connection->prepare("SELECT count(*) FROM " + sqlName(m_table));
        count.step();
        const std::int64_t n = count.columnInteger(0);
        return n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
    }

    void moveFirst() {
        if (!m_select) m_select.emplace(m_connection->prepare(selectSql()));
        m_select->reset();
        stepSelect();
        if (m_atEof)
            throw DaoError(errNoCurrentRecord, "No current record: '" + m_table + "' is empty.");
    }

    void moveNext() {
        ensurePositioned();
        if (m_atEof) throw DaoError(errNoCurrentRecord, "No current record.");
        leaveEditMode();
        stepSelect();
    }

    bool eof() {
        ensurePositioned();
        return m_atEof;
    }

    Variant value(std::size_t index) {
        if (m_mode != Mode::None) return m_buffer[index];
        ensurePositioned();
        if (m_atEof) throw DaoError(errNoCurrentRecord, "No current record.");
        if (m_currentCached) return m_current[index];
        return readValue(*m_select, static_cast<int>(index) + 1, m_columns[index].type);
    }

    void setValue(std::size_t index, Variant value) {
        const Column& column = m_columns[index];
        if (m_mode == Mode::None) {
            throw DaoError(errUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
        }
        if (m_mode == Mode::Edit && column.type.kind() == FieldType::Kind::Counter) {
            throw DaoError(errFieldNotUpdatable, "Field '" + column.name + "' cannot be updated.");
        }
        // A Null that the field refuses fails here, as the classic engine's
        // assignment does: the field keeps its value (its default in an added
        // record) and the record can still be stored.
        if (value.isNull() && column.required && column.type.kind() != FieldType::Kind::Counter) {
            throw requiredNull(column);
        }
        m_buffer[index] = column.type.convert(std::move(value));
    }

    void addNew() {
        m_buffer.clear();
        for (const Column& column : m_columns) m_buffer.push_back(column.defaultValue);
        m_mode = Mode::Add;
    }

    void edit() {
        ensurePositioned();
        if (m_atEof) throw DaoError(errNoCurrentRecord, "No current record.");
        cacheCurrent();
        m_buffer = m_current;
        m_mode = Mode::Edit;
    }

    void update(int type) {
        if (type != dbUpdateRegular) throw DaoError(errInvalidArgument, "Invalid argument.");
        if (m_mode == Mode::None) {
            throw DaoError(errUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
        }
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            const Column& column = m_columns[i];
            if (column.required && m_buffer[i].isNull() &&
                column.type.kind() != FieldType::Kind::Counter) {
                throw requiredNull(column);
            }
        }
        // A write may move the read cursor's page under it: keep the current
        // record's values first.
        cacheCurrent();
        if (m_mode == Mode::Add) {
            if (!m_insert) m_insert.emplace(m_connection->prepare(insertSql()));
            for (std::size_t i = 0; i < m_buffer.size(); ++i) {
                bindValue(*m_insert, static_cast<int>(i) + 1, m_buffer[i]);
            }
            m_insert->step();
            m_insert->reset();
        } else {
            if (!m_update) m_update.emplace(m_connection->prepare(updateSql()));
            for (std::size_t i = 0; i < m_buffer.size(); ++i) {
                bindValue(*m_update, static_cast<int>(i) + 1, m_buffer[i]);
            }
            m_update->bindInteger(static_cast<int>(m_buffer.size()) + 1, m_currentRowid);
            m_update->step();
            m_update->reset();
            m_current = m_buffer;
        }
        m_mode = Mode::None;
    }

    void cancelUpdate() noexcept { m_mode = Mode::None; }

    void setIndex(const std::string& name) {
        std::vector<std::string> columns;
        std::string found;
        if (kelvo::equalsNoCase(name, "PrimaryKey")) {
            found = "PrimaryKey";
            columns = m_primaryKey;
        } else {
            Statement list = m_connection->prepare("PRAGMA index_list(" + sqlName(m_table) + ")");
            while (list.step()) {
                const std::string index = list.columnText(1);
                if (index.rfind("sqlite_autoindex_", 0) != 0 && kelvo::equalsNoCase(index, name))
                    found = index;
            }
            if (!found.empty()) {
                Statement info = m_connection->prepare("PRAGMA index_info(" + sqlName(found) + ")");
                while (info.step()) columns.push_back(info.columnText(2));
            }
        }
        if (found.empty() || columns.empty()) {
            throw DaoError(errNotAnIndex,
                           "'" + name + "' isn't an index in table '" + m_table + "'.");
        }
        m_index = found;
        m_orderBy.clear();
        for (const auto& column : columns) m_orderBy += sqlName(column) + ", ";
        m_select.reset();
        m_positioned = false;
        m_mode = Mode::None;
    }

    const std::string& table() const { return m_table; }
    const std::string& index() const { return m_index; }
    const Column& column(std::size_t i) const { return m_columns[i]; }
    std::size_t columnCount() const { return m_columns.size(); }

  private:
    enum class Mode { None, Add, Edit };

    DaoError requiredNull(const Column& column) const {
        return DaoError(errRequiredNull, "The field '" + m_table + "." + column.name +
                                             "' cannot contain a Null value because the "
                                             "Required property for this field is set to True.");
    }

    void loadColumns(const std::string& table) {
        // The table's own spelling of its name, and whether it exists at all.
        {
            Statement find = m_connection->prepare(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
            find.bindText(1, table);
            if (!find.step()) {
                throw DaoError(errObjectNotFound,
                               "The database engine could not find the table '" + table + "'.");
            }
            m_table = find.columnText(0);
        }
        Statement info = m_connection->prepare("PRAGMA table_info(" + sqlName(m_table) + ")");
        std::vector<std::pair<int, std::string>> keyColumns;
        std::vector<std::string> defaults;
        std::vector<std::string> declared;
        while (info.step()) {
            Column column;
            column.name = info.columnText(1);
            declared.push_back(info.columnText(2));
            column.required = info.columnInteger(3) != 0;
            const int pk = static_cast<int>(info.columnInteger(5));
            if (pk > 0) keyColumns.emplace_back(pk, column.name);
            column.type = FieldType::fromDeclared(declared.back());
            defaults.push_back(info.columnType(4) == SQLITE_NULL ? "" : info.columnText(4));
            m_columns.push_back(std::move(column));
        }
        std::sort(keyColumns.begin(), keyColumns.end());
        for (const auto& key : keyColumns) m_primaryKey.push_back(key.second);

        // A single INTEGER PRIMARY KEY is the row's own number: an auto-number.
        if (keyColumns.size() == 1) {
            for (std::size_t i = 0; i < m_columns.size(); ++i) {
                if (m_columns[i].name == keyColumns[0].second && kelvo::equalsNoCase(declared[i], "INTEGER")) {
                    m_columns[i].type = FieldType(FieldType::Kind::Counter);
                }
            }
        }
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (defaults[i].empty()) continue;
            // The schema's default expression, evaluated as the engine would.
            Statement evaluate = m_connection->prepare("SELECT " + defaults[i]);
            if (evaluate.step()) {
                try {
                    m_columns[i].defaultValue =
                        m_columns[i].type.convert(readValue(evaluate, 0, m_columns[i].type));
                } catch (const DaoError&) {
                    m_columns[i].defaultValue =
                        readValue(evaluate, 0, FieldType(FieldType::Kind::Memo));
                }
            }
        }
    }

    std::string columnList() const {
        std::string list;
        for (const auto& column : m_columns) {
            if (!list.empty()) list += ", ";
            list += sqlName(column.name);
        }
        return list;
    }

    std::string selectSql() const {
        return "SELECT rowid, " + columnList() + " FROM " + sqlName(m_table) + " ORDER BY " +
               m_orderBy + "rowid";
    }

    std::string insertSql() const {
        std::string marks;
        for (std::size_t i = 0; i < m_columns.size(); ++i) marks += i == 0 ? "?" : ", ?";
        return "INSERT INTO " + sqlName(m_table) + " (" + columnList() + ") VALUES (" + marks + ")";
    }

    std::string updateSql() const {
        std::string sets;
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (i != 0) sets += ", ";
            sets += sqlName(m_columns[i].name) + " = ?";
        }
        return "UPDATE " + sqlName(m_table) + " SET " + sets + " WHERE rowid = ?" +
               std::to_string(m_columns.size() + 1);
    }

    void ensurePositioned() {
        if (m_positioned) return;
        if (!m_select) m_select.emplace(m_connection->prepare(selectSql()));
        m_select->reset();
        stepSelect();
    }

    void stepSelect() {
        m_positioned = true;
        try {
            m_atEof = !m_select->step();
        } catch (...) {
            // A record that cannot be read ends the walk: a loop that skips
            // the failing MoveNext must not stand on the same record forever.
            m_atEof = true;
            throw;
        }
        if (m_atEof) return;
        m_currentRowid = m_select->columnInteger(0);
        // Values are read from the statement when asked for; most callers
        // read each field once.
        m_currentCached = false;
    }

    void cacheCurrent() {
        if (!m_positioned || m_atEof || m_currentCached) return;
        m_current.resize(m_columns.size());
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            m_current[i] = readValue(*m_select, static_cast<int>(i) + 1, m_columns[i].type);
        }
        m_currentCached = true;
    }

    void leaveEditMode() noexcept {
        if (m_mode == Mode::Edit) m_mode = Mode::None;
    }

    std::shared_ptr<Connection> m_connection;
    std::string m_table;
    std::vector<Column> m_columns;
    mutable std::size_t m_nextField = 0;  // where fieldIndex starts looking
    std::vector<std::string> m_primaryKey;
    std::string m_index;
    std::string m_orderBy;

    std::optional<Statement> m_select;
    std::optional<Statement> m_insert;
    std::optional<Statement> m_update;
    bool m_closed = false;

    bool m_positioned = false;
    bool m_atEof = false;
    std::int64_t m_currentRowid = 0;
    std::vector<Variant> m_current;  // valid when m_currentCached
    bool m_currentCached = false;

    Mode m_mode = Mode::None;
    std::vector<Variant> m_buffer;
};

Recordset::Recordset(std::shared_ptr<Connection> connection, const std::string& table)
    : m_impl(std::make_unique<Impl>(std::move(connection), table)) {}

Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;

Recordset::Impl& Recordset::impl() const {
    if (!m_impl)
        throw DaoError(errObjectInvalid, "Object invalid or no longer set: recordset closed.");
    m_impl->ensureOpen();
    return *m_impl;
}

const std::string& Recordset::Name() const { return impl().table(); }
std::int32_t Recordset::RecordCount() const { return impl().recordCount(); }
void Recordset::MoveFirst() { impl().moveFirst(); }
void Recordset::MoveNext() { impl().moveNext(); }
bool Recordset::Eof() const { return impl().eof(); }
Field Recordset::Fields(const std::string& name) { return Field(this, impl().fieldIndex(name)); }
Field Recordset::Fields(std::size_t index) {
    if (index >= impl().columnCount()) {
        throw DaoError(errItemNotFound,
                       "Item not found in this collection: field " + std::to_string(index) + ".");
    }
    return Field(this, index);
}
std::size_t Recordset::fieldCount() const { return impl().columnCount(); }
void Recordset::AddNew() { impl().addNew(); }
void Recordset::Edit() { impl().edit(); }
void Recordset::Update(int type, bool /*force*/) { impl().update(type); }
void Recordset::CancelUpdate() noexcept {
    if (m_impl) m_impl->cancelUpdate();
}
const std::string& Recordset::Index() const { return impl().index(); }
void Recordset::setIndex(const std::string& name) { impl().setIndex(name); }
void Recordset::Close() noexcept { m_impl.reset(); }

const std::string& Field::Name() const { return m_owner->impl().column(m_index).name; }
FieldType Field::Type() const { return m_owner->impl().column(m_index).type; }
Variant Field::Value() const { return m_owner->impl().value(m_index); }
void Field::setValue(Variant value) { m_owner->impl().setValue(m_index, std::move(value)); }

}  // namespace dao
