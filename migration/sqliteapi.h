#pragma once
// The SQLCipher functions the database layer calls, looked up in the shared
// library when the first database is opened rather than bound by the dynamic
// loader at program start. SQLCipher brings OpenSSL's crypto library along;
// loading both before main() would delay the progress window, which needs
// neither. Internal to the database layer.
//
// The library is loaded once per process, by whichever thread asks first, and
// stays loaded until exit. <sqlite3.h> still supplies the types and constants.
#include <sqlite3.h>

#include <string>

namespace dao {

class SqliteApi {
  public:
    // The process's table. Throws DaoError errCannotOpen when SQLCipher or
    // one of its functions cannot be found.
    static const SqliteApi& get();
    // The table, or nullptr when it cannot be loaded. Never throws; for code
    // that only runs on handles the table has made.
    static const SqliteApi* loaded() noexcept;

    // The functions, with the exact types the header declares.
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

  private:
    SqliteApi() = default;
    struct Loaded;
    static const Loaded& load() noexcept;
};

}  // namespace dao
