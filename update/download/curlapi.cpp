/*
 * Builds a CurlApi table of libcurl function pointers by looking up each symbol in a shared
 * library opened at run time, then keeps that library loaded. get() and loadError() both ask
 * loadOnce for the same library name, so they report on the same load: the table's address, or the
 * reason it failed.
 */
#include "update/download/curlapi.h"

#include "base/sharedlibrary.h"

namespace kelvo {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

}  // namespace

std::optional<CurlApi> CurlApi::open(const char* library, std::string* error) noexcept {
    auto lib = SharedLibrary::open(library, error);
    // On failure open() has already written the reason into *error.
    if (!lib) return std::nullopt;
    CurlApi api;
    lib->resolve(api.globalInit, "curl_global_init");
    lib->resolve(api.easyInit, "curl_easy_init");
    lib->resolve(api.easyCleanup, "curl_easy_cleanup");
    lib->resolve(api.easySetopt, "curl_easy_setopt");
    lib->resolve(api.easyGetinfo, "curl_easy_getinfo");
    lib->resolve(api.easyStrerror, "curl_easy_strerror");
    lib->resolve(api.multiInit, "curl_multi_init");
    lib->resolve(api.multiCleanup, "curl_multi_cleanup");
    lib->resolve(api.multiAddHandle, "curl_multi_add_handle");
    lib->resolve(api.multiRemoveHandle, "curl_multi_remove_handle");
    lib->resolve(api.multiPerform, "curl_multi_perform");
    lib->resolve(api.multiPoll, "curl_multi_poll");
    lib->resolve(api.multiWakeup, "curl_multi_wakeup");
    lib->resolve(api.multiInfoRead, "curl_multi_info_read");
    // When kept, the library is never closed: see the header.
    if (!lib->keep(error)) return std::nullopt;
    return api;
}

const CurlApi* CurlApi::get() noexcept {
    const auto& loaded = loadOnce<CurlApi>(kLibrary);
    // Returns a pointer into the optional that loadOnce keeps, so the caller never gets a copy of
    // the table.
    return loaded.api ? &*loaded.api : nullptr;
}

std::string CurlApi::loadError() { return loadOnce<CurlApi>(kLibrary).error; }

}  // namespace kelvo
