#include "migration/dao/sqliteapi.h"

#include "base/sharedlibrary.h"
#include "migration/dao/daoerror.h"

namespace dao {
namespace {

constexpr const char* kLibrary = "libsqlcipher.so.0";

}  // namespace

std::optional<SqliteApi> SqliteApi::open(const char* library, std::string* error) noexcept {
    auto lib = kelvo::SharedLibrary::open(library, error);
    if (!lib) return std::nullopt;
    SqliteApi api;
    lib->resolve(api.openV2, "sqlite3_open_v2");
    lib->resolve(api.closeV2, "sqlite3_close_v2");
    lib->resolve(api.key, "sqlite3_key");
    lib->resolve(api.exec, "sqlite3_exec");
    lib->resolve(api.errmsg, "sqlite3_errmsg");
    lib->resolve(api.errstr, "sqlite3_errstr");
    lib->resolve(api.extendedErrcode, "sqlite3_extended_errcode");
    lib->resolve(api.extendedResultCodes, "sqlite3_extended_result_codes");
    lib->resolve(api.busyTimeout, "sqlite3_busy_timeout");
    lib->resolve(api.prepareV2, "sqlite3_prepare_v2");
    lib->resolve(api.step, "sqlite3_step");
    lib->resolve(api.reset, "sqlite3_reset");
    lib->resolve(api.finalize, "sqlite3_finalize");
    lib->resolve(api.bindNull, "sqlite3_bind_null");
    lib->resolve(api.bindInt64, "sqlite3_bind_int64");
    lib->resolve(api.bindDouble, "sqlite3_bind_double");
    lib->resolve(api.bindText, "sqlite3_bind_text");
    lib->resolve(api.columnCount, "sqlite3_column_count");
    lib->resolve(api.columnType, "sqlite3_column_type");
    lib->resolve(api.columnInt64, "sqlite3_column_int64");
    lib->resolve(api.columnDouble, "sqlite3_column_double");
    lib->resolve(api.columnText, "sqlite3_column_text");
    lib->resolve(api.columnBytes, "sqlite3_column_bytes");
    lib->resolve(api.changes, "sqlite3_changes");
    lib->resolve(api.limit, "sqlite3_limit");
    lib->resolve(api.updateHook, "sqlite3_update_hook");
    lib->resolve(api.tableColumnMetadata, "sqlite3_table_column_metadata");
    lib->resolve(api.config, "sqlite3_config");
    // When kept, the library is never closed: connections and statements
    // may be released as late as exit.
    if (!lib->keep(error)) return std::nullopt;
    // The engine's count of its memory in use takes a lock of the whole
    // process around every allocation, which a table read ahead on a
    // second thread would contend for on every record; nothing here reads
    // the count. Refused (and harmless) when the engine already started.
    api.config(SQLITE_CONFIG_MEMSTATUS, 0);
    return api;
}

const SqliteApi& SqliteApi::get() {
    const auto& loaded = kelvo::loadOnce<SqliteApi>(kLibrary);
    if (!loaded.api) {
        throw DaoError(errCannotOpen,
                       "Cannot open the database: the database engine could not be loaded (" +
                           loaded.error + ").");
    }
    return *loaded.api;
}

const SqliteApi* SqliteApi::loaded() noexcept {
    const auto& loaded = kelvo::loadOnce<SqliteApi>(kLibrary);
    return loaded.api ? &*loaded.api : nullptr;
}

}  // namespace dao
