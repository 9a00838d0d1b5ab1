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
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

// The outcome of the one load attempt.
struct CurlApi::Loaded {
    CurlApi api;
    bool ok = false;
    std::string error;
};

const CurlApi::Loaded& CurlApi::loaded() noexcept {
    // A function-local static: the first caller loads, concurrent callers wait.
    static const Loaded result = []() noexcept {
        Loaded out;
        try {
            // Deliberately never closed: see the header.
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
            CurlApi& api = out.api;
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
            out.ok = complete;
        } catch (const std::bad_alloc&) {
            out.ok = false;
        }
        return out;
    }();
    return result;
}

const CurlApi* CurlApi::get() noexcept {
    const Loaded& result = loaded();
    return result.ok ? &result.api : nullptr;
}

std::string CurlApi::loadError() { return loaded().error; }

}  // namespace kelvo
