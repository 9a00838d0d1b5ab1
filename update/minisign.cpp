/*
 * Checks minisign signatures with Ed25519 through libcrypto's CryptoApi. parseMinisignKeys decodes
 * each pinned key into its key id and public key. verifyMinisign splits a signature file into four
 * lines and decodes the signature line and the global signature with the strict decodeBase64. It
 * picks the pinned key whose id the signature names, then verifies the message (or its BLAKE2b-512
 * when the algorithm is ED), and then the signature bytes followed by the trusted comment. Each
 * failure stops at once and comes back through refused as a sentence for the log.
 */
#include "update/minisign.h"

#include <algorithm>
#include <span>

#include "base/cryptoapi.h"

namespace kelvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A key line decodes to 2 + 8 + 32 = 42 bytes, which is 56 base64 characters without padding.
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
// The decoded key: algorithm, key id, key. The decoded signature line:
// algorithm, key id, signature.
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes;
// 2 + 8 + 64 = 74 bytes: 24 full groups of three and two bytes over, so 100 base64 characters
// ending in one '='.
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + kSignatureBytes;

int base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // '=' also gives -1, so any padding that decodeBase64 has not stripped from the end is
    // rejected here.
    return -1;
}

// Standard base64 with its padding, and nothing else: a length that is not a
// multiple of 4, a character outside the alphabet, padding anywhere but at
// the end, or bits left over that are not zero make it no base64 at all (so
// that one signature has one text only).
std::optional<Bytes> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // At most two '=' are stripped; a third from the end stays among the digits and fails.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::string_view digits = text.substr(0, text.size() - padding);
    Bytes bytes;
    // An upper bound: every four characters give at most three bytes.
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    // Each digit adds 6 bits, and a byte is taken once 8 are held, so at most 12 bits ever wait.
    // For "TWE=", T (19) and W (22) give 1238, which yields byte 77 ('M') and keeps 6 in 4 bits. E
    // (4) then gives 388, which yields byte 97 ('a') with 2 zero bits left, so the result is "Ma".
    for (char c : digits) {
        const int value = base64Value(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
            bits &= (1u << bitCount) - 1;
        }
    }
    // One padding character leaves 2 bits over, two leave 4; a single digit
    // in the last group (6 bits) cannot be.
    if (bitCount == 6 || bits != 0) return std::nullopt;
    return bytes;
}

bool startsWith(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

// Callers check the decoded length before this, so the first two bytes exist.
std::string_view algorithmOf(const Bytes& bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), kAlgorithmBytes};
}

// The text of `algorithm` for the log: printable ASCII as it is, any other
// byte as \xNN.
std::string printable(std::string_view algorithm) {
    // For example, the bytes 'E' and 0x01 print as E\x01.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (char c : algorithm) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        }
    }
    return text;
}

SignatureCheck refused(std::string reason) {
    SignatureCheck check;
    check.refusal = std::move(reason);
    return check;
}

}  // namespace

std::string MinisignKey::keyIdText() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The bytes are read in reverse order, so key id bytes EF CD AB 89 67 45 23 01 print as
    // 0123456789ABCDEF.
    for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0xF];
    }
    return text;
}

std::optional<std::vector<MinisignKey>> parseMinisignKeys(std::string_view text,
                                                          std::string* error) {
    // The reason is stored only when the caller gave somewhere to put it; the nullopt converts to
    // the function's empty optional.
    auto fail = [error](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return std::nullopt;
    };
    constexpr std::string_view kSeparators = " \t\n\r,;";
    std::vector<MinisignKey> keys;
    std::size_t position = 0;
    // Runs of separators count as one, so an empty text, or one made only of separators, gives an
    // empty list rather than a failure.
    while ((position = text.find_first_not_of(kSeparators, position)) != std::string_view::npos) {
        // find_first_of gives npos for the last key; min turns that into the text's end.
        const std::size_t end = std::min(text.find_first_of(kSeparators, position), text.size());
        const std::string_view encoded = text.substr(position, end - position);
        position = end;
        // A failure returns at once, so keys.size() + 1 is this key's position in the text.
        const std::string which = "public key " + std::to_string(keys.size() + 1);
        const auto bytes = decodeBase64(encoded);
        if (!bytes) return fail(which + " is not base64");
        if (bytes->size() != kKeyLineBytes) {
            return fail(which + " holds " + std::to_string(bytes->size()) + " bytes, not " +
                        std::to_string(kKeyLineBytes));
        }
        if (algorithmOf(*bytes) != "Ed") {
            return fail(which + " is not an Ed25519 key (algorithm \"" +
                        printable(algorithmOf(*bytes)) + "\")");
        }
        MinisignKey key;
        // Skips the two algorithm bytes; the key id and then the key follow.
        auto from = bytes->begin() + kAlgorithmBytes;
        std::copy_n(from, kKeyIdBytes, key.keyId.begin());
        std::copy_n(from + kKeyIdBytes, kPublicKeyBytes, key.publicKey.begin());
        keys.push_back(key);
    }
    return keys;
}

SignatureCheck verifyMinisign(std::string_view message, std::string_view signatureFile,
                              const std::vector<MinisignKey>& keys) {
    if (keys.empty()) return refused("no release key is pinned");
    if (signatureFile.empty()) return refused("the signature file is empty");
    // A file with CRLF line ends is refused here rather than leaving a carriage return at the end
    // of each line.
    if (signatureFile.find('\r') != std::string_view::npos) {
        return refused("the signature file holds a carriage return");
    }
    std::string_view rest = signatureFile;
    // Only one final newline is dropped: "a\nb\nc\nd\n" gives four lines, while a blank line after
    // the last gives five and is refused.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (lines.size() != 4) {
        return refused("the signature file has " + std::to_string(lines.size()) + " lines, not 4");
    }
    if (!startsWith(lines[0], kUntrustedPrefix)) {
        return refused("the signature file's first line is not an untrusted comment");
    }
    if (!startsWith(lines[2], kTrustedPrefix)) {
        return refused("the signature file's third line is not a trusted comment");
    }

    const auto signatureLine = decodeBase64(lines[1]);
    if (!signatureLine) return refused("the signature is not base64");
    if (signatureLine->size() != kSignatureLineBytes) {
        return refused("the signature holds " + std::to_string(signatureLine->size()) +
                       " bytes, not " + std::to_string(kSignatureLineBytes));
    }
    const std::string_view algorithm = algorithmOf(*signatureLine);
    const bool prehashed = algorithm == "ED";
    if (!prehashed && algorithm != "Ed") {
        return refused("the signature's algorithm \"" + printable(algorithm) +
                       "\" is neither ED (prehashed Ed25519) nor Ed (Ed25519)");
    }
    // These are bytes 2 to 9 of the decoded line; the first pinned key with that id is used.
    const auto keyIdBytes = std::span(*signatureLine).subspan(kAlgorithmBytes, kKeyIdBytes);
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const MinisignKey& k) {
        return std::equal(k.keyId.begin(), k.keyId.end(), keyIdBytes.begin());
    });
    if (key == keys.end()) {
        MinisignKey unknown;
        std::copy(keyIdBytes.begin(), keyIdBytes.end(), unknown.keyId.begin());
        return refused("the signature's key id " + unknown.keyIdText() + " is not a pinned key");
    }
    // A fixed extent of 64, from byte 10 to the end of the 74.
    const auto signature =
        std::span(*signatureLine).subspan<kAlgorithmBytes + kKeyIdBytes, kSignatureBytes>();

    const auto globalSignature = decodeBase64(lines[3]);
    if (!globalSignature) return refused("the global signature is not base64");
    if (globalSignature->size() != kSignatureBytes) {
        return refused("the global signature holds " + std::to_string(globalSignature->size()) +
                       " bytes, not " + std::to_string(kSignatureBytes));
    }

    const CryptoApi* crypto = CryptoApi::get();
    // A null CryptoApi refuses the check and never lets it pass.
    if (crypto == nullptr) return refused("libcrypto is not usable: " + CryptoApi::loadError());
    std::span<const std::uint8_t> signedBytes(reinterpret_cast<const std::uint8_t*>(message.data()),
                                              message.size());
    // Declared outside the if so that signedBytes can point into it until the verification below.
    std::array<std::uint8_t, 64> prehash{};
    if (prehashed) {
        if (!crypto->digest(crypto->blake2b512(), signedBytes, prehash.data())) {
            return refused("the BLAKE2b-512 of the message cannot be computed");
        }
        signedBytes = prehash;
    }
    if (!crypto->verifyEd25519(key->publicKey, signedBytes, signature)) {
        return refused("the signature over the message does not verify under key " +
                       key->keyIdText());
    }

    // The prefix is known to be there from the check above; only the text after it is signed.
    const std::string_view trustedComment = lines[2].substr(kTrustedPrefix.size());
    // The global signature covers the 64 signature bytes directly followed by the comment's text.
    Bytes global(signature.begin(), signature.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    if (!crypto->verifyEd25519(key->publicKey, global,
                               std::span<const std::uint8_t, kSignatureBytes>(
                                   globalSignature->data(), kSignatureBytes))) {
        return refused("the global signature over the trusted comment does not verify under key " +
                       key->keyIdText());
    }

    // Only this path sets verified; every refusal leaves it false with the refusal filled in.
    SignatureCheck check;
    check.verified = true;
    check.trustedComment = std::string(trustedComment);
    check.keyId = key->keyIdText();
    return check;
}

}  // namespace kelvo
