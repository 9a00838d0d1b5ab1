/*
 * Fills a table of libcrypto function pointers from a library opened at run time and builds the
 * program's few hashing and signature calls on it. open resolves each symbol through
 * SharedLibrary, and keep accepts the table only if every look-up succeeded. get and loadError
 * read the same process-wide result of loadOnce, so whichever is called first triggers the load.
 * digest and verifyEd25519 make their contexts through newDigestContext, which frees them with the
 * table's own function.
 */
#include "base/cryptoapi.h"

#include "base/sharedlibrary.h"

namespace kelvo {
namespace {

constexpr const char* kLibrary = "libcrypto.so.3";

}  // namespace

std::optional<CryptoApi> CryptoApi::open(const char* library, std::string* error) noexcept {
    auto lib = SharedLibrary::open(library, error);
    if (!lib) return std::nullopt;
    CryptoApi api;
    // Once one resolve fails the later ones are skipped and their fields stay null; keep then
    // reports the missing name, so such a table is never returned.
    lib->resolve(api.mdCtxNew, "EVP_MD_CTX_new");
    lib->resolve(api.mdCtxFree, "EVP_MD_CTX_free");
    lib->resolve(api.digestInit, "EVP_DigestInit_ex");
    lib->resolve(api.digestUpdate, "EVP_DigestUpdate");
    lib->resolve(api.digestFinal, "EVP_DigestFinal_ex");
    lib->resolve(api.sha256, "EVP_sha256");
    lib->resolve(api.blake2b512, "EVP_blake2b512");
    lib->resolve(api.pkeyNewRawPublicKey, "EVP_PKEY_new_raw_public_key");
    lib->resolve(api.pkeyFree, "EVP_PKEY_free");
    lib->resolve(api.digestVerifyInit, "EVP_DigestVerifyInit");
    lib->resolve(api.digestVerify, "EVP_DigestVerify");
    // When kept, the library is never closed: see the header.
    if (!lib->keep(error)) return std::nullopt;
    return api;
}

const CryptoApi* CryptoApi::get() noexcept {
    // loadOnce runs open only on the first call in the process; later calls, and loadError, see
    // that same stored result.
    const auto& loaded = loadOnce<CryptoApi>(kLibrary);
    return loaded.api ? &*loaded.api : nullptr;
}

std::string CryptoApi::loadError() { return loadOnce<CryptoApi>(kLibrary).error; }

CryptoApi::DigestContext CryptoApi::newDigestContext() const noexcept {
    // The deleter is the looked-up mdCtxFree; the type only borrows the header's signature.
    return DigestContext(mdCtxNew(), mdCtxFree);
}

bool CryptoApi::digest(const EVP_MD* md, std::span<const std::uint8_t> data,
                       std::uint8_t* out) const noexcept {
    // A null context short-circuits to false, and each call must return exactly 1; `out` must hold
    // md's full size, as the length is not returned.
    DigestContext context = newDigestContext();
    return context && digestInit(context.get(), md, nullptr) == 1 &&
           digestUpdate(context.get(), data.data(), data.size()) == 1 &&
           digestFinal(context.get(), out, nullptr) == 1;
}

bool CryptoApi::verifyEd25519(std::span<const std::uint8_t, 32> publicKey,
                              std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t, 64> signature) const noexcept {
    // A null key, like a null context, makes the check false without calling libcrypto further.
    Key key(pkeyNewRawPublicKey(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
            pkeyFree);
    DigestContext context = newDigestContext();
    // Ed25519 takes the message whole (no digest of its own): a null md.
    return key && context &&
           digestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           digestVerify(context.get(), signature.data(), signature.size(), message.data(),
                        message.size()) == 1;
}

}  // namespace kelvo
