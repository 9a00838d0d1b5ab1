/*
 * Loads libcurl at run time with dlopen and resolves the functions the updater calls into a
 * CurlApi table of function pointers. The load is attempted once per process: loaded() keeps its
 * outcome in a function-local static, get() hands out the table or nullptr, and loadError() hands
 * out the reason text. If the library will not load, or any one symbol is missing, no table is
 * returned at all; in the missing-symbol case the library is unloaded again.
 */
#include "update/curlapi.h"

#include <dlfcn.h>

#include <new>
#include <string>
#include <type_traits>

namespace kelvo {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// The text of the last dlopen/dlsym failure, or a fallback.
std::string dlErrorText(const char* fallback) {
    // dlerror returns the latest error and clears it, so it is null when nothing failed since the
    // last call.
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

// The outcome of the process's one load attempt.
struct CurlApi::Loaded {
    std::optional<CurlApi> api;
    std::string error;
};

std::optional<CurlApi> CurlApi::open(const char* library, std::string* error) noexcept {
    try {
        // RTLD_NOW resolves every symbol at load time, so a library with broken dependencies fails
        // here rather than at a later call.
        void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            if (error)
                *error =
                    "cannot load " + std::string(library) + ": " + dlErrorText("unknown error");
            return std::nullopt;
        }
        CurlApi api;
        const char* missing = nullptr;
        std::string reason;
        // After the first missing symbol the remaining calls do nothing, so missing and reason
        // name the first failure. The cast targets each member's own pointer type.
        auto resolve = [&](auto& function, const char* name) {
            if (missing != nullptr) return;
            ::dlerror();
            void* symbol = ::dlsym(handle, name);
            if (symbol == nullptr) {
                missing = name;
                reason = dlErrorText("symbol not found");
                return;
            }
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
        };
        resolve(api.globalInit, "curl_global_init");
        resolve(api.easyInit, "curl_easy_init");
        resolve(api.easyCleanup, "curl_easy_cleanup");
        resolve(api.easySetopt, "curl_easy_setopt");
        resolve(api.easyGetinfo, "curl_easy_getinfo");
        resolve(api.multiInit, "curl_multi_init");
        resolve(api.multiCleanup, "curl_multi_cleanup");
        resolve(api.multiAddHandle, "curl_multi_add_handle");
        resolve(api.multiRemoveHandle, "curl_multi_remove_handle");
        resolve(api.multiPerform, "curl_multi_perform");
        resolve(api.multiPoll, "curl_multi_poll");
        resolve(api.multiInfoRead, "curl_multi_info_read");
        if (missing != nullptr) {
            // Nothing of it has run yet, so it can go again.
            ::dlclose(handle);
            if (error) *error = std::string(library) + " lacks " + missing + " (" + reason + ")";
            return std::nullopt;
        }
        // The handle is deliberately never closed: see the header.
        return api;
    } catch (const std::bad_alloc&) {
        // Here the error text may stay empty; loaded() then substitutes a generic message naming
        // the library.
        return std::nullopt;
    }
}

const CurlApi::Loaded& CurlApi::loaded() noexcept {
    // A function-local static: the first caller loads, concurrent callers wait.
    static const Loaded result = []() noexcept {
        Loaded out;
        std::string error;
        out.api = open(kLibrary, &error);
        if (!out.api) {
            try {
                out.error = error.empty() ? "cannot load " + std::string(kLibrary) : error;
            } catch (const std::bad_alloc&) {
            }
        }
        return out;
    }();
    return result;
}

const CurlApi* CurlApi::get() noexcept {
    const Loaded& result = loaded();
    return result.api ? &*result.api : nullptr;
}

std::string CurlApi::loadError() { return loaded().error; }

}  // namespace kelvo
