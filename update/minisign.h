#pragma once
// Checking a minisign signature of a small message against the release keys
// that the build pins. A minisign public key is the base64 line that
// `minisign -G` writes ("RW..."): the algorithm "Ed", an 8-byte key id and
// the 32-byte Ed25519 key. A signature file is four lines:
//   untrusted comment: <free text, not covered by any signature>
//   <base64 of the algorithm ("ED": Ed25519 over the BLAKE2b-512 of the
//    message, or the legacy "Ed": over the message itself), the key id and
//    the 64-byte signature>
//   trusted comment: <text>
//   <base64 of the global signature: Ed25519 over the signature bytes
//    followed by the trusted comment's text>
// A signature is accepted only when its key id is one of the pinned keys',
// the signature over the message verifies under that key, and so does the
// global signature over the trusted comment. The cryptography is OpenSSL's
// (libcrypto, see CryptoApi): Ed25519 and BLAKE2b-512.
//
// Nothing here throws except std::bad_alloc.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

struct MinisignKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> publicKey{};
    // The key id as minisign prints it (16 upper-case hex digits, the bytes
    // in reverse order), for the log.
    std::string keyIdText() const;
};

// The keys of `text`: one or more "RW..." base64 keys separated by white
// space, commas or semicolons (as a CMake list gives them). An empty text
// gives no keys. std::nullopt and the reason in *error when any of them is
// not a minisign Ed25519 public key.
std::optional<std::vector<MinisignKey>> parseMinisignKeys(std::string_view text,
                                                          std::string* error);

struct SignatureCheck {
    bool verified = false;
    // Why it was refused, in words for the log ("the signature's key id
    // 0123456789ABCDEF is not a pinned key", "the global signature over the
    // trusted comment does not verify", ...); empty when verified.
    std::string refusal;
    // The trusted comment's text, when verified.
    std::string trustedComment;
    // The key id of the key that verified it.
    std::string keyId;
};

// Checks `signatureFile` (the content of a .minisig file) as a signature of
// `message` by one of `keys`.
SignatureCheck verifyMinisign(std::string_view message, std::string_view signatureFile,
                              const std::vector<MinisignKey>& keys);

}  // namespace kelvo
