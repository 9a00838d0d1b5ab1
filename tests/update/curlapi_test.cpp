// libcurl looked up at run time: the process's table works, and a library
// that is missing or is not libcurl is reported by name instead of crashing.
#include "update/download/curlapi.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/unusablelibraries.h"

namespace kelvo {
namespace {

TEST(CurlApi, TheProcessTableDrivesTheRealLibrary) {
    const CurlApi* curl = CurlApi::get();
    ASSERT_NE(curl, nullptr) << CurlApi::loadError();
    EXPECT_EQ(CurlApi::loadError(), "");
    EXPECT_EQ(CurlApi::get(), curl) << "one table per process";

    ASSERT_EQ(curl->globalInit(CURL_GLOBAL_DEFAULT), CURLE_OK);
    CURL* easy = curl->easyInit();
    ASSERT_NE(easy, nullptr);
    // The variadic setter and getter pass their arguments through.
    EXPECT_EQ(curl->easySetopt(easy, CURLOPT_URL, "https://127.0.0.1:1/x"), CURLE_OK);
    EXPECT_EQ(curl->easySetopt(easy, CURLOPT_CONNECTTIMEOUT, 1L), CURLE_OK);
    long status = -1;
    EXPECT_EQ(curl->easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(status, 0);
    CURLM* multi = curl->multiInit();
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(curl->multiAddHandle(multi, easy), CURLM_OK);
    EXPECT_EQ(curl->multiRemoveHandle(multi, easy), CURLM_OK);
    EXPECT_EQ(curl->multiCleanup(multi), CURLM_OK);
    curl->easyCleanup(easy);
}

TEST(CurlApi, UnusableLibrariesAreRefusedByName) {
    test::expectUnusableLibrariesRefusedByName<CurlApi>("curl_global_init");
}

}  // namespace
}  // namespace kelvo
