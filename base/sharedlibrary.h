#pragma once
// A shared library opened at run time rather than bound by the dynamic loader
// at program start: the updater's window must show before libcurl, SQLCipher
// and OpenSSL are loaded (see CurlApi and SqliteApi). Opening, typed symbol
// look-up, and the process-wide one-time load of a function table.
// A SharedLibrary owns its handle (move-only) and closes it when it goes,
// unless keep() kept the library for good. Nothing here throws.
#include <dlfcn.h>

#include <memory>
#include <new>
#include <optional>
#include <string>

namespace kelvo {

class SharedLibrary {
  public:
    // Opens `name` (a name the dynamic loader looks up, or a path) with
    // RTLD_NOW | RTLD_LOCAL; std::nullopt and the reason in *error on failure.
    static std::optional<SharedLibrary> open(const char* name, std::string* error) noexcept {
        void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            setError(error, "cannot load " + std::string(name) + ": " + lastError());
            return std::nullopt;
        }
        return SharedLibrary(handle, name);
    }

    // Looks `symbol` up into `function`, with the function's own type. After
    // one look-up failed, the later ones do nothing.
    template <class Function>
    void resolve(Function& function, const char* symbol) noexcept {
        if (!m_missing.empty()) return;
        ::dlerror();
        void* address = ::dlsym(m_handle.get(), symbol);
        if (address == nullptr) {
            setMissing(symbol);
            return;
        }
        function = reinterpret_cast<Function>(address);
    }

    // Ends the look-ups. When all were found the library stays loaded for
    // good (its code may run until exit: handles are released as late as
    // that) and the result is true. Otherwise nothing of it has run yet, so it
    // is closed again, *error names the missing function, and false.
    bool keep(std::string* error) noexcept {
        if (m_missing.empty()) {
            m_handle.release();  // NOLINT(bugprone-unused-return-value): loaded until exit
            return true;
        }
        m_handle.reset();
        setError(error, m_missing);
        return false;
    }

  private:
    struct Close {
        void operator()(void* handle) const noexcept { ::dlclose(handle); }
    };

    SharedLibrary(void* handle, const char* name) : m_handle(handle), m_name(name) {}

    static std::string lastError() {
        const char* text = ::dlerror();
        return text != nullptr ? text : "unknown error";
    }
    static void setError(std::string* error, const std::string& text) noexcept {
        try {
            if (error != nullptr) *error = text;
        } catch (const std::bad_alloc&) {
        }
    }
    void setMissing(const char* symbol) noexcept {
        try {
            m_missing = m_name + " lacks " + symbol + " (" + lastError() + ")";
        } catch (const std::bad_alloc&) {
            m_missing = "?";
        }
    }

    std::unique_ptr<void, Close> m_handle;
    std::string m_name;
    std::string m_missing;  // why a look-up failed; empty while all were found
};

// The outcome of the process's one attempt to load the function table Api,
// made by the first caller (concurrent callers wait for it). Api::open(library,
// error) fills a table or says why it cannot.
template <class Api>
struct LoadedApi {
    std::optional<Api> api;
    std::string error;  // empty when api is there
};

template <class Api>
const LoadedApi<Api>& loadOnce(const char* library) noexcept {
    static const LoadedApi<Api> result = [library]() noexcept {
        LoadedApi<Api> out;
        std::string error;
        out.api = Api::open(library, &error);
        if (!out.api) {
            try {
                out.error = error.empty() ? "cannot load " + std::string(library) : error;
            } catch (const std::bad_alloc&) {
            }
        }
        return out;
    }();
    return result;
}

}  // namespace kelvo
