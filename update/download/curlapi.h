#pragma once
// The libcurl functions the downloader calls, looked up in the shared library
// when the first download starts rather than bound by the dynamic loader at
// program start. libcurl drags in OpenSSL and a long tail of protocol
// libraries; loading them before main() would delay the progress window,
// which needs none of them.
//
// The process's table is loaded once, by whichever thread asks first, and the
// library stays loaded until exit: libcurl's global state is never torn down,
// so its code must stay mapped. <curl/curl.h> still supplies the types and
// constants. Nothing here throws.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace kelvo {

class CurlApi {
  public:
    // The process's table, loaded from "libcurl.so.4" on the first call, or
    // nullptr when that library or one of its functions could not be found;
    // loadError() then says what went wrong.
    static const CurlApi* get() noexcept;
    // Empty while the process's table is fine (or has not been asked for).
    static std::string loadError();

    // Loads `library` (a name the dynamic loader looks up, or a path) and
    // fills a table from it. On failure: std::nullopt, a readable reason in
    // *error, and the library is not kept loaded. On success the library
    // stays loaded for good.
    static std::optional<CurlApi> open(const char* library, std::string* error) noexcept;

    // The functions, with the exact types the header declares (setopt and
    // getinfo stay variadic).
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;

  private:
    CurlApi() = default;
};

}  // namespace kelvo
