#pragma once
// Signing releases in tests the way the vendor's minisign does, without the
// minisign command: a minisign secret key file (unencrypted, as
// `minisign -G -W` writes it) is read and messages are signed in minisign's
// signature format with libcrypto's Ed25519. Also the inputs a hostile
// server would send: a signature whose trusted comment was changed after
// signing, and release manifests of chosen content.
//
// The keys of tests/support/keys are test-only keys: releaseKey1 and
// releaseKey2 are the two keys a test build of the updater pins, otherKey is
// pinned nowhere.
//
// Everything here throws std::runtime_error when a file or libcrypto fails.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::test {

struct SigningKey {
    std::string publicKey;      // the "RW..." line of the .pub file, as a build pins it
    std::string publicKeyFile;  // the files it was read from, for the minisign command
    std::string secretKeyFile;
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> seed{};  // the Ed25519 private key

    // Reads an unencrypted minisign key pair. Throws when the secret key file
    // is not one (encrypted, damaged) or does not belong to the public key.
    static SigningKey load(const std::string& secretKeyFile, const std::string& publicKeyFile);
};

// The test keys of tests/support/keys, loaded on first use.
const SigningKey& releaseKey1();
const SigningKey& releaseKey2();
const SigningKey& otherKey();

struct SignOptions {
    // The legacy form "Ed" (Ed25519 over the message itself) instead of the
    // prehashed "ED" (over its BLAKE2b-512), which minisign writes by default.
    bool legacy = false;
    std::string trustedComment = "kelvo test release";
};

// The content of a .minisig file: `message` signed by `key`, ended by a line
// feed.
std::string signMinisign(std::string_view message, const SigningKey& key,
                         const SignOptions& options = {});

// `signatureFile` with its trusted comment replaced and its signatures left
// as they were (so the global signature no longer matches).
std::string withTrustedComment(std::string_view signatureFile, std::string_view trustedComment);

// A release manifest's text, written here independently of the updater's
// code: the given release and expiry and one file line per {name, bytes},
// with the bytes' length and SHA-256, in the order given.
std::string manifestText(std::uint64_t release, std::chrono::sys_seconds expires,
                         const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace kelvo::test
