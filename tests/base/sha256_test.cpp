// SHA-256 through libcrypto looked up at run time: known digests, a stream
// fed in pieces, the hex form; and a library that is not libcrypto refused by
// name.
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "base/cryptoapi.h"
#include "tests/support/testbytes.h"

namespace kelvo {
namespace {

// Returns an empty string when hashing fails, so the comparisons in the tests still run and report
// the mismatch beside the failed EXPECT_TRUE.
std::string hexOf(std::string_view bytes) {
    const auto digest = Sha256::of(bytes);
    EXPECT_TRUE(digest);
    return digest ? Sha256::hex(*digest) : std::string();
}

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(hexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, StreamFedInOddPiecesEqualsOneCall) {
    const std::string bytes = test::someBytes(1 << 20);
    Sha256 hash;
    ASSERT_TRUE(hash.ok());
    // Sizes repeat in this order until the input ends, and the last piece is clipped to what
    // remains: offsets go 0, 1, 8, 4101, 69638, 69638 (the zero piece feeds nothing but still
    // advances i), 69641, and so on.
    const std::size_t pieces[] = {1, 7, 4093, 65537, 0, 3};
    for (std::size_t offset = 0, i = 0; offset < bytes.size(); ++i) {
        const std::size_t size = std::min(pieces[i % std::size(pieces)], bytes.size() - offset);
        hash.update(bytes.data() + offset, size);
        offset += size;
    }
    EXPECT_EQ(hash.final(), Sha256::of(bytes));
}

// The hash state moves with the object: "ab" fed before the move and "c" after must give the
// digest of "abc".
TEST(Sha256, MovedHashGoesOn) {
    Sha256 first;
    first.update("ab", 2);
    Sha256 second = std::move(first);
    second.update("c", 1);
    EXPECT_EQ(second.final(), Sha256::of("abc"));
}

TEST(Sha256, HexRoundTripAndRefusals) {
    const auto digest = Sha256::of("abc");
    ASSERT_TRUE(digest);
    const std::string hex = Sha256::hex(*digest);
    EXPECT_EQ(Sha256::parseHex(hex), digest);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Sha256::parseHex(upper), digest);

    // Every bad input is rejected whatever its length: empty, 63 and 65 characters, a non-hex 'g',
    // and two 64-character strings with a leading space or a sign.
    for (const std::string& bad : {std::string(), hex.substr(1), hex + "0", hex.substr(0, 63) + "g",
                                   " " + hex.substr(1), hex.substr(0, 62) + "-1"}) {
        EXPECT_FALSE(Sha256::parseHex(bad)) << bad;
    }
}

TEST(CryptoApi, UnusableLibrariesAreRefusedByName) {
    // The process's libcrypto must load before the refusals mean anything; loadError() says why it
    // did not.
    ASSERT_NE(CryptoApi::get(), nullptr) << CryptoApi::loadError();
    std::string error;
    EXPECT_FALSE(CryptoApi::open("libkelvo-nonexistent.so.3", &error).has_value());
    EXPECT_NE(error.find("cannot load libkelvo-nonexistent.so.3"), std::string::npos) << error;
    // libm loads but is refused, with the first missing function named in the reason.
    EXPECT_FALSE(CryptoApi::open("libm.so.6", &error).has_value());
    EXPECT_NE(error.find("libm.so.6 lacks EVP_MD_CTX_new"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelvo
