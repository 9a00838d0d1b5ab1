/*
 * Reads minisign key pairs and produces minisign signature files and release manifests for tests,
 * all through libcrypto. SigningKey::load checks a key pair and keeps its id and Ed25519 seed.
 * signMinisign signs twice with that seed: once the message or its BLAKE2b-512, then the first
 * signature joined with the trusted comment, and lays both out as .minisig text. Every failure
 * ends in fail(), so callers see only std::runtime_error.
 */
#include "tests/support/releasesigner.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Splits at line feeds; a final line feed adds no empty entry, so a two-line key file gives two
// entries with or without one.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string encodeBase64(const Bytes& bytes) {
    // Room for the text plus the NUL that EVP_EncodeBlock writes: for a 74-byte signature line, 4
    // * 25 + 1 = 101, and the returned size, 100, drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(size));
    return text;
}

Bytes decodeBase64(const std::string& text, const std::string& what) {
    // Three bytes per four characters, plus slack. A 158-byte secret key is 212 characters with
    // one '=', which decode to 159 bytes; dropping the padding byte below leaves 158.
    Bytes bytes(text.size() / 4 * 3 + 3);
    const int size =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    // The length checks come before the padding count, so the last two characters it looks at
    // always exist.
    if (size < 0 || text.size() < 4 || text.size() % 4 != 0) fail(what + " is not base64");
    // EVP_DecodeBlock counts the padding as zero bytes.
    const auto padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    bytes.resize(static_cast<std::size_t>(size) - padding);
    return bytes;
}

Key privateKey(const SigningKey& key) {
    // The 32-byte seed alone makes the key; the public half is derived from it.
    Key pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()),
        EVP_PKEY_free);
    if (!pkey) fail("libcrypto refuses the Ed25519 key of " + key.secretKeyFile);
    return pkey;
}

Bytes ed25519Sign(const SigningKey& key, const Bytes& message) {
    const Key pkey = privateKey(key);
    // Ed25519 takes no separate digest, so the init gets a null one and the one-shot
    // EVP_DigestSign signs the whole message; the result must be exactly 64 bytes.
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Bytes signature(64);
    std::size_t size = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) !=
            1 ||
        size != signature.size()) {
        fail("Ed25519 signing failed");
    }
    return signature;
}

Bytes digest(const EVP_MD* md, std::string_view bytes) {
    // Sized by the algorithm: 64 bytes for BLAKE2b-512, 32 for SHA-256.
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), nullptr, md, nullptr) != 1) {
        fail("digest failed");
    }
    return out;
}

SigningKey testKey(const char* name) {
    // KELVO_TEST_KEYS_DIR comes from the build; the name gets .key and .pub appended.
    const std::string base = std::string(KELVO_TEST_KEYS_DIR) + "/" + name;
    return SigningKey::load(base + ".key", base + ".pub");
}

}  // namespace

SigningKey SigningKey::load(const std::string& secretKeyFile, const std::string& publicKeyFile) {
    const auto publicLines = readLines(publicKeyFile);
    const auto secretLines = readLines(secretKeyFile);
    // Each file is a comment line followed by the base64 line, which is the one decoded.
    if (publicLines.size() != 2 || secretLines.size() != 2) {
        fail(publicKeyFile + " and " + secretKeyFile + " are not two lines each");
    }
    const Bytes pub = decodeBase64(publicLines[1], publicKeyFile);
    const Bytes secret = decodeBase64(secretLines[1], secretKeyFile);
    // Public: "Ed", key id (8), key (32). Secret: "Ed", the key derivation
    // ("\0\0": none, the key is not encrypted), the checksum's algorithm
    // ("B2"), salt (32), two limits (8 + 8), key id (8), seed and public key
    // (32 + 32), checksum (32).
    if (pub.size() != 42 || pub[0] != 'E' || pub[1] != 'd') fail(publicKeyFile + ": no Ed key");
    if (secret.size() != 158 || secret[0] != 'E' || secret[1] != 'd' || secret[4] != 'B' ||
        secret[5] != '2') {
        fail(secretKeyFile + ": no minisign secret key");
    }
    if (secret[2] != 0 || secret[3] != 0) fail(secretKeyFile + " is encrypted");

    SigningKey key;
    key.publicKey = publicLines[1];
    key.publicKeyFile = publicKeyFile;
    key.secretKeyFile = secretKeyFile;
    // Offsets follow the layout above: 2 + 2 + 2 + 32 + 8 + 8 = 54 for the key id, 62 for the
    // seed, 94 for the public key, 126 + 32 = 158 in all; in the .pub file the key starts at 2 + 8
    // = 10.
    std::copy_n(secret.begin() + 54, 8, key.keyId.begin());
    std::copy_n(secret.begin() + 62, 32, key.seed.begin());

    // Rather than minisign's checksum (BLAKE2b-256, which this libcrypto
    // lacks, and which minisign leaves zero in an unencrypted file), the key
    // pair itself: the public key derived from the seed must be the one the
    // secret key file holds and the one of the .pub file, under the same id.
    const Key pkey = privateKey(key);
    Bytes derived(32);
    std::size_t size = derived.size();
    if (EVP_PKEY_get_raw_public_key(pkey.get(), derived.data(), &size) != 1 || size != 32) {
        fail("no public key from " + secretKeyFile);
    }
    if (!std::equal(derived.begin(), derived.end(), secret.begin() + 94) ||
        !std::equal(derived.begin(), derived.end(), pub.begin() + 10)) {
        fail(secretKeyFile + " is damaged or does not belong to " + publicKeyFile);
    }
    if (!std::equal(key.keyId.begin(), key.keyId.end(), pub.begin() + 2)) {
        fail(secretKeyFile + " and " + publicKeyFile + " have different key ids");
    }
    return key;
}

// A function-local static is built once, on the first call, even across threads; if loading
// throws, the next call tries again.
const SigningKey& releaseKey1() {
    static const SigningKey key = testKey("release-key-1");
    return key;
}

const SigningKey& releaseKey2() {
    static const SigningKey key = testKey("release-key-2");
    return key;
}

const SigningKey& otherKey() {
    static const SigningKey key = testKey("other-key");
    return key;
}

std::string signMinisign(std::string_view message, const SigningKey& key,
                         const SignOptions& options) {
    const Bytes signedBytes =
        options.legacy ? Bytes(message.begin(), message.end()) : digest(EVP_blake2b512(), message);
    const Bytes signature = ed25519Sign(key, signedBytes);

    // The signature line: algorithm (2), key id (8), signature (64), 74 bytes before encoding.
    Bytes line = {'E', static_cast<std::uint8_t>(options.legacy ? 'd' : 'D')};
    line.insert(line.end(), key.keyId.begin(), key.keyId.end());
    line.insert(line.end(), signature.begin(), signature.end());
    // The global signature covers the first signature followed by the trusted comment, so changing
    // only the comment breaks only this signature.
    Bytes global = signature;
    global.insert(global.end(), options.trustedComment.begin(), options.trustedComment.end());

    return "untrusted comment: signature from a kelvo test key\n" + encodeBase64(line) +
           "\ntrusted comment: " + options.trustedComment + "\n" +
           encodeBase64(ed25519Sign(key, global)) + "\n";
}

std::string withTrustedComment(std::string_view signatureFile, std::string_view trustedComment) {
    constexpr std::string_view kPrefix = "\ntrusted comment: ";
    // The leading line feed keeps the search from matching inside "untrusted comment: " on the
    // first line.
    const std::size_t start = signatureFile.find(kPrefix);
    if (start == std::string_view::npos) fail("no trusted comment in the signature");
    const std::size_t end = signatureFile.find('\n', start + kPrefix.size());
    // Everything from the line feed that ended the old comment on, the global signature included,
    // is kept unchanged.
    return std::string(signatureFile.substr(0, start + kPrefix.size())) +
           std::string(trustedComment) + std::string(signatureFile.substr(end));
}

std::string manifestText(std::uint64_t release, std::chrono::sys_seconds expires,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    // The expiry goes out in UTC as year-month-dayThour:minute:secondZ; gmtime_r is the reentrant
    // form.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(expires);
    std::tm utc{};
    char expiry[32];
    if (gmtime_r(&seconds, &utc) == nullptr ||
        std::strftime(expiry, sizeof expiry, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        fail("no UTC time for the expiry");
    }
    std::ostringstream text;
    text << "kelvo-release-manifest 1\nrelease " << release << "\nexpires " << expiry << "\n";
    for (const auto& [name, bytes] : files) {
        // Each file line: name, byte count, and SHA-256 as 64 lowercase hex digits.
        text << "file " << name << " " << bytes.size() << " ";
        for (std::uint8_t byte : digest(EVP_sha256(), bytes)) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            text << hex;
        }
        text << "\n";
    }
    return text.str();
}

}  // namespace kelvo::test
