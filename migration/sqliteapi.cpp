/*
 * Loads the SQLCipher library with dlopen and resolves every function of the table with dlsym,
 * stopping at the first one missing. process() keeps the outcome, either the table or an error
 * text, in a function-local static, so the load is tried once per process and a failed load is
 * never retried. get() turns a failure into a DaoError, and loaded() turns it into nullptr.
 */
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
    // dlerror() returns null when no error is pending, so the fallback text stands in.
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

// The outcome of the process's one load attempt.
struct SqliteApi::Loaded {
    std::optional<SqliteApi> api;
    std::string error;
};

std::optional<SqliteApi> SqliteApi::open(const char* library, std::string* error) noexcept {
    try {
        // RTLD_NOW binds all of the library's symbols now, so an unresolvable dependency fails
        // this call rather than a later one; RTLD_LOCAL keeps its symbols out of the lookups of
        // libraries loaded later.
        void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            if (error)
                *error =
                    "cannot load " + std::string(library) + ": " + dlErrorText("unknown error");
            return std::nullopt;
        }
        SqliteApi api;
        const char* missing = nullptr;
        std::string reason;
        auto resolve = [&](auto& function, const char* name) {
            // After the first missing symbol the other lookups are skipped, so the error names
            // that one alone.
            if (missing != nullptr) return;
            ::dlerror();
            void* symbol = ::dlsym(handle, name);
            if (symbol == nullptr) {
                missing = name;
                reason = dlErrorText("symbol not found");
                return;
            }
            // The pointer is cast to the member's own function pointer type, taken through
            // decltype.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
        };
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
        if (missing != nullptr) {
            // Nothing of it has run yet, so it can go again.
            ::dlclose(handle);
            if (error) *error = std::string(library) + " lacks " + missing + " (" + reason + ")";
            return std::nullopt;
        }
        // The handle is deliberately never closed: connections and
        // statements may be released as late as exit.
        return api;
    } catch (const std::bad_alloc&) {
        // On allocation failure error may be left empty; process() then falls back to a text
        // naming the library.
        return std::nullopt;
    }
}

const SqliteApi::Loaded& SqliteApi::process() noexcept {
    // A function-local static: the first caller loads, concurrent callers wait.
    static const Loaded result = []() noexcept {
        Loaded out;
        std::string error;
        out.api = open(kLibrary, &error);
        if (!out.api) {
            try {
                // If even that text cannot be allocated, out.error stays empty and get() reports
                // only its fixed words.
                out.error = error.empty() ? "cannot load " + std::string(kLibrary) : error;
            } catch (const std::bad_alloc&) {
            }
        }
        return out;
    }();
    return result;
}

const SqliteApi& SqliteApi::get() {
    const Loaded& result = process();
    if (!result.api) {
        throw DaoError(errCannotOpen,
                       "Cannot open the database: the database engine could not be loaded (" +
                           result.error + ").");
    }
    return *result.api;
}

const SqliteApi* SqliteApi::loaded() noexcept {
    const Loaded& result = process();
    return result.api ? &*result.api : nullptr;
}

}  // namespace dao
