#pragma once
// The SQLCipher functions the database layer calls, looked up in the shared
// library when the first database is opened rather than bound by the dynamic
// loader at program start. SQLCipher brings OpenSSL's crypto library along;
// loading both before main() would delay the progress window, which needs
// neither. Internal to the database layer.
//
// The process's table is loaded once, by whichever thread asks first, and the
// library stays loaded until exit. <sqlite3.h> still supplies the types and
// constants.
#include <sqlite3.h>

#include <optional>
#include <string>

namespace dao {

class SqliteApi {
  public:
    // The process's table, loaded from "libsqlcipher.so.0" on the first
    // call. Throws DaoError errCannotOpen when that library or one of its
    // functions cannot be found.
    static const SqliteApi& get();
    // The process's table, or nullptr when it cannot be loaded. Never throws;
    // for code that only runs on handles the table has made.
    static const SqliteApi* loaded() noexcept;

    // Loads `library` (a name the dynamic loader looks up, or a path) and
    // fills a table from it. On failure: std::nullopt, a readable reason in
    // *error, and the library is not kept loaded. On success the library
    // stays loaded for good. Never throws.
    static std::optional<SqliteApi> open(const char* library, std::string* error) noexcept;

    // The functions, with the exact types the header declares.
    decltype(&::sqlite3_config) config = nullptr;
    decltype(&::sqlite3_open_v2) openV2 = nullptr;
    decltype(&::sqlite3_close_v2) closeV2 = nullptr;
    decltype(&::sqlite3_key) key = nullptr;
    decltype(&::sqlite3_exec) exec = nullptr;
    decltype(&::sqlite3_errmsg) errmsg = nullptr;
    decltype(&::sqlite3_errstr) errstr = nullptr;
    decltype(&::sqlite3_extended_errcode) extendedErrcode = nullptr;
    decltype(&::sqlite3_extended_result_codes) extendedResultCodes = nullptr;
    decltype(&::sqlite3_busy_timeout) busyTimeout = nullptr;
    decltype(&::sqlite3_prepare_v2) prepareV2 = nullptr;
    decltype(&::sqlite3_step) step = nullptr;
    decltype(&::sqlite3_reset) reset = nullptr;
    decltype(&::sqlite3_finalize) finalize = nullptr;
    decltype(&::sqlite3_bind_null) bindNull = nullptr;
    decltype(&::sqlite3_bind_int64) bindInt64 = nullptr;
    decltype(&::sqlite3_bind_double) bindDouble = nullptr;
    decltype(&::sqlite3_bind_text) bindText = nullptr;
    decltype(&::sqlite3_column_count) columnCount = nullptr;
    decltype(&::sqlite3_column_type) columnType = nullptr;
    decltype(&::sqlite3_column_int64) columnInt64 = nullptr;
    decltype(&::sqlite3_column_double) columnDouble = nullptr;
    decltype(&::sqlite3_column_text) columnText = nullptr;
    decltype(&::sqlite3_column_bytes) columnBytes = nullptr;
    decltype(&::sqlite3_changes) changes = nullptr;
    decltype(&::sqlite3_limit) limit = nullptr;
    decltype(&::sqlite3_update_hook) updateHook = nullptr;
    decltype(&::sqlite3_table_column_metadata) tableColumnMetadata = nullptr;

  private:
    SqliteApi() = default;
};

}  // namespace dao
