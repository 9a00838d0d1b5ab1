#include "migration/sqliteapi.h"

#include <dlfcn.h>

#include <new>
#include <string>
#include <type_traits>

#include "migration/daoerror.h"

namespace dao {
namespace {

constexpr const char* kLibrary = "libsqlcipher.so.0";

// The text of the last dlopen/dlsym failure, or a fallback.
std::string dlErrorText(const char* fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

// The outcome of the one load attempt.
struct SqliteApi::Loaded {
    SqliteApi api;
    bool ok = false;
    std::string error;
};

const SqliteApi::Loaded& SqliteApi::load() noexcept {
    // A function-local static: the first caller loads, concurrent callers wait.
    static const Loaded result = []() noexcept {
        Loaded out;
        try {
            // Never closed: statements and connections may outlive any owner
            // that could unload it, up to exit.
            void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) {
                out.error =
                    "cannot load " + std::string(kLibrary) + ": " + dlErrorText("unknown error");
                return out;
            }
            bool complete = true;
            auto resolve = [&](auto& function, const char* name) {
                if (!complete) return;
                ::dlerror();
                void* symbol = ::dlsym(library, name);
                if (symbol == nullptr) {
                    out.error = std::string(kLibrary) + " lacks " + name + ": " +
                                dlErrorText("symbol not found");
                    complete = false;
                    return;
                }
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
            };
            SqliteApi& api = out.api;
            resolve(api.openV2, "sqlite3_open_v2");
            resolve(api.closeV2, "sqlite3_close_v2");
            resolve(api.key, "sqlite3_key");
            resolve(api.exec, "sqlite3_exec");
            resolve(api.errmsg, "sqlite3_errmsg");
            resolve(api.errstr, "sqlite3_errstr");
            resolve(api.extendedErrcode, "sqlite3_extended_errcode");
            resolve(api.extendedResultCodes, "sqlite3_extended_result_codes");
            resolve(api.busyTimeout, "sqlite3_busy_timeout");
            resolve(api.prepareV2, "sqlite3_prepare_v2");
            resolve(api.step, "sqlite3_step");
            resolve(api.reset, "sqlite3_reset");
            resolve(api.finalize, "sqlite3_finalize");
            resolve(api.bindNull, "sqlite3_bind_null");
            resolve(api.bindInt64, "sqlite3_bind_int64");
            resolve(api.bindDouble, "sqlite3_bind_double");
            resolve(api.bindText, "sqlite3_bind_text");
            resolve(api.columnCount, "sqlite3_column_count");
            resolve(api.columnType, "sqlite3_column_type");
            resolve(api.columnInt64, "sqlite3_column_int64");
            resolve(api.columnDouble, "sqlite3_column_double");
            resolve(api.columnText, "sqlite3_column_text");
            resolve(api.columnBytes, "sqlite3_column_bytes");
            out.ok = complete;
        } catch (const std::bad_alloc&) {
            out.ok = false;
        }
        return out;
    }();
    return result;
}

const SqliteApi& SqliteApi::get() {
    const Loaded& result = load();
    if (!result.ok) {
        throw DaoError(errCannotOpen,
                       "Cannot open the database: the database engine (SQLCipher) is not "
                       "available (" +
                           (result.error.empty() ? std::string("out of memory") : result.error) +
                           ").");
    }
    return result.api;
}

const SqliteApi* SqliteApi::loaded() noexcept {
    const Loaded& result = load();
    return result.ok ? &result.api : nullptr;
}

}  // namespace dao
