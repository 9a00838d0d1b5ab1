/*
 * Incremental SHA-256 over the CryptoApi table: the constructor gets the process's table,
 * allocates a Context without throwing and starts the digest; update feeds it and final finishes
 * it and frees the context. Context::ok is cleared by the first failed update, after which update
 * does nothing and final gives std::nullopt, so a caller need only check the result. hex and
 * parseHex convert a digest to and from 64 hex digits.
 */
#include "base/sha256.h"

#include <new>

#include "base/cryptoapi.h"

namespace kelvo {

struct Sha256::Context {
    const CryptoApi* api = nullptr;
    // Empty with a null deleter until the constructor sets it; ok guards every use.
    CryptoApi::DigestContext digest{nullptr, nullptr};
    bool ok = false;  // set up, and no update has failed
};

Sha256::Sha256() noexcept {
    const CryptoApi* api = CryptoApi::get();
    if (api == nullptr) return;
    // The constructor is noexcept, so a failed allocation leaves m_context null and ok() false.
    auto context = std::unique_ptr<Context>(new (std::nothrow) Context);
    if (!context) return;
    context->api = api;
    context->digest = api->newDigestContext();
    context->ok =
        context->digest && api->digestInit(context->digest.get(), api->sha256(), nullptr) == 1;
    m_context = std::move(context);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

bool Sha256::ok() const noexcept { return m_context && m_context->ok; }

void Sha256::update(const void* data, std::size_t size) noexcept {
    // A zero-length update would not change the digest, so no call is made.
    if (!ok() || size == 0) return;
    if (m_context->api->digestUpdate(m_context->digest.get(), data, size) != 1) {
        m_context->ok = false;
    }
}

std::optional<Sha256::Digest> Sha256::final() noexcept {
    if (!ok()) return std::nullopt;
    Digest digest{};
    unsigned int size = 0;
    // The size check makes sure all 32 bytes were filled.
    const bool done =
        m_context->api->digestFinal(m_context->digest.get(), digest.data(), &size) == 1 &&
        size == digest.size();
    // Dropped whether or not finishing worked, so a second final() gives std::nullopt instead of
    // reusing a finished context.
    m_context.reset();
    if (!done) return std::nullopt;
    return digest;
}

std::optional<Sha256::Digest> Sha256::of(std::string_view bytes) noexcept {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.final();
}

std::string Sha256::hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        // High nibble first: byte 0xA7 gives "a" then "7".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::optional<Sha256::Digest> Sha256::parseHex(std::string_view text) noexcept {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Digest digest{};
    // The length is checked before any digit, so "abc" fails at once.
    if (text.size() != digest.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(text[2 * i]);
        const int low = value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For the pair "Ab": high 10, low 11, giving 10 << 4 | 11 = 171 (0xAB).
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

}  // namespace kelvo
