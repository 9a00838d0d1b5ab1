#pragma once
// The libcrypto (OpenSSL) functions that hashing and signature checks call,
// looked up in the shared library when they are first needed rather than
// bound by the dynamic loader at program start, like libcurl (see CurlApi):
// the window must not wait for OpenSSL, which only the update run needs.
//
// The process's table is loaded once, by whichever thread asks first, and the
// library stays loaded until exit. <openssl/evp.h> still supplies the types
// and constants. Nothing here throws.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kelvo {

class CryptoApi {
  public:
    // The process's table, loaded from "libcrypto.so.3" on the first call, or
    // nullptr when that library or one of its functions could not be found;
    // loadError() then says what went wrong.
    static const CryptoApi* get() noexcept;
    // Empty while the process's table is fine (or has not been asked for).
    static std::string loadError();

    // Loads `library` (a name the dynamic loader looks up, or a path) and
    // fills a table from it. On failure: std::nullopt, a readable reason in
    // *error, and the library is not kept loaded. On success the library
    // stays loaded for good.
    static std::optional<CryptoApi> open(const char* library, std::string* error) noexcept;

    // Owned handles, freed through this table.
    using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&::EVP_MD_CTX_free)>;
    using Key = std::unique_ptr<EVP_PKEY, decltype(&::EVP_PKEY_free)>;

    // A new digest context; null when there is no memory.
    DigestContext newDigestContext() const noexcept;
    // The digest of `data` under `md` into `out` (md's size); false on failure.
    bool digest(const EVP_MD* md, std::span<const std::uint8_t> data,
                std::uint8_t* out) const noexcept;
    // Whether `signature` (64 bytes) is the Ed25519 signature of `message`
    // under `publicKey`. False as well when libcrypto fails (no memory).
    bool verifyEd25519(std::span<const std::uint8_t, 32> publicKey,
                       std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t, 64> signature) const noexcept;

    // The functions, with the exact types the header declares.
    decltype(&::EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&::EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&::EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&::EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&::EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_blake2b512) blake2b512 = nullptr;
    decltype(&::EVP_PKEY_new_raw_public_key) pkeyNewRawPublicKey = nullptr;
    decltype(&::EVP_PKEY_free) pkeyFree = nullptr;
    decltype(&::EVP_DigestVerifyInit) digestVerifyInit = nullptr;
    decltype(&::EVP_DigestVerify) digestVerify = nullptr;

  private:
    CryptoApi() = default;
};

}  // namespace kelvo
