#pragma once
// SHA-256 of a byte stream fed piece by piece, as a download's body arrives,
// so that no second pass over the file is needed. The hashing itself is
// OpenSSL's (libcrypto, loaded at run time like libcurl: see CryptoApi).
//
// A Sha256 that could not be set up (libcrypto missing, no memory) says so
// through ok(); update() then does nothing and final() gives std::nullopt.
// Move-only (it owns the digest context). Nothing here throws.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

class Sha256 {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256() noexcept;
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Whether the hash can be computed (libcrypto loaded, context made, no
    // failed update so far).
    bool ok() const noexcept;
    void update(const void* data, std::size_t size) noexcept;
    // The digest of everything given; std::nullopt when !ok(). The object
    // may not be used afterwards except to be destroyed or assigned.
    std::optional<Digest> final() noexcept;

    // The digest of `bytes` in one call.
    static std::optional<Digest> of(std::string_view bytes) noexcept;
    // 64 lower-case hex digits. Throws std::bad_alloc only.
    static std::string hex(const Digest& digest);
    // Parses exactly 64 hex digits (either case); std::nullopt otherwise.
    static std::optional<Digest> parseHex(std::string_view text) noexcept;

  private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

}  // namespace kelvo
