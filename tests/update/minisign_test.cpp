// Release signatures in minisign's formats: what the real minisign writes is
// accepted and what the test signer writes satisfies the real minisign (so
// that both sides speak the same format), and each way a signature can be
// wrong is refused with the check that failed.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/releasesigner.h"
#include "tests/support/tempdir.h"

namespace kelvo {
namespace {

using test::otherKey;
using test::releaseKey1;
using test::releaseKey2;

// The message both the real minisign and the test signer sign; it is written to the manifest file
// byte for byte so that both sides sign the same bytes.
const std::string kMessage = "kelvo-release-manifest 1\nrelease 7\n";

// Turns a test key's public key text into the single MinisignKey the verifier is given to pin; a
// text that parses to no key or to several keys throws, so a test cannot go on with a wrong set of
// pinned keys.
MinisignKey pinned(const test::SigningKey& key) {
    std::string error;
    const auto keys = parseMinisignKeys(key.publicKey, &error);
    if (!keys || keys->size() != 1) throw std::runtime_error("cannot pin: " + error);
    return keys->front();
}

// The key id that minisign itself prints into the .pub file's comment.
std::string keyIdOfPublicKeyFile(const test::SigningKey& key) {
    // Reads minisign's own .pub file, whose first line is the comment that carries the key id.
    const std::string text = test::readFile(key.publicKeyFile);
    const std::string prefix = "untrusted comment: minisign public key ";
    // The id is the rest of the first line after the fixed prefix: substr starts at the prefix's
    // length and stops at the first line feed, so this relies on the file starting with exactly
    // that prefix.
    return text.substr(prefix.size(), text.find('\n') - prefix.size());
}

// Single-quotes a path or key for the shell command line that std::system runs.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Splits signer output at each line feed and drops the feeds; the signer's text ends in one, so
// the last find lands on that feed and `at` then moves past the end.
std::vector<std::string> linesOf(const std::string& signature) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < signature.size();) {
        const std::size_t end = signature.find('\n', at);
        lines.push_back(signature.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Puts a line feed after every line, the last one included, so joined(linesOf(s)) gives back the
// signer's text unchanged.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The signature file with line `index` (0-based) changed by `change`.
template <class Change>
std::string withLine(const std::string& signature, std::size_t index, Change change) {
    // lines.at throws std::out_of_range for an index past the last line, so a case that names a
    // line the file lacks fails loudly.
    auto lines = linesOf(signature);
    change(lines.at(index));
    return joined(lines);
}

// Another base64 digit for the one at `at`: the bytes it encodes change.
void flipDigit(std::string& line, std::size_t at) { line.at(at) = line.at(at) == 'A' ? 'B' : 'A'; }

// The digit before the padding with its lowest bit flipped: only the bits
// that the padding leaves over change, which strict base64 refuses.
void flipLeftoverBit(std::string& line) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A global signature is 64 bytes: 21 groups of three and one byte left over. Its line ends in
    // two padding digits, and the digit before them carries 2 bits of that byte plus 4 bits that
    // must be zero. Flipping the lowest bit sets one of those four, and the decoded bytes stay the
    // same.
    char& last = line.at(line.find('=') - 1);
    // XOR 1 on the alphabet index moves to a neighbouring digit, for example 'A' at 0 becomes 'B'
    // at 1, and the result stays inside the alphabet.
    last = kAlphabet.at(kAlphabet.find(last) ^ 1);
}

TEST(Minisign, AcceptsWhatTheRealMinisignSigns) {
    test::TempDir dir;
    const std::string message = dir.file("release.manifest");
    test::writeFile(message, kMessage);
    // Both formats minisign writes are checked: -l gives the legacy form, and without it the
    // prehashed form.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string signature = dir.file(legacy ? "legacy.minisig" : "prehashed.minisig");
        // stdin comes from /dev/null so minisign reads nothing from the terminal, and its output
        // is discarded; -t sets the trusted comment that verification must return.
        const std::string command = "minisign -S" + std::string(legacy ? " -l" : "") + " -s " +
                                    quoted(releaseKey1().secretKeyFile) + " -m " + quoted(message) +
                                    " -x " + quoted(signature) +
                                    " -t 'release 7 of kelvo' </dev/null >/dev/null";
        // A nonzero exit, for example when minisign cannot run, ends the whole test and prints the
        // command.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string text = test::readFile(signature);
        // The second line is the signature in base64, and its first two digits encode the
        // algorithm tag: "RW" for legacy and "RU" for prehashed, as the failure message notes.
        EXPECT_EQ(text.substr(text.find('\n') + 1, 2), legacy ? "RW" : "RU") << "Ed / ED";

        const SignatureCheck check = verifyMinisign(kMessage, text, {pinned(releaseKey1())});
        EXPECT_TRUE(check.verified) << check.refusal;
        EXPECT_EQ(check.refusal, "");
        EXPECT_EQ(check.trustedComment, "release 7 of kelvo");
        // The key id the verifier reports must match the one minisign printed into the .pub file.
        EXPECT_EQ(check.keyId, keyIdOfPublicKeyFile(releaseKey1()));
    }
}

TEST(Minisign, TheRealMinisignAcceptsWhatTheTestSignerSigns) {
    test::TempDir dir;
    const std::string message = dir.file("release.manifest");
    test::writeFile(message, kMessage);
    // The signature is written under the message's name plus .minisig, which minisign -V reads
    // when no -x is given. The public key goes inline with -P, and success is judged only by the
    // exit status.
    auto minisignVerifies = [&](const std::string& signature) {
        test::writeFile(dir.file("release.manifest.minisig"), signature);
        const std::string command = "minisign -V -q -P " + quoted(releaseKey2().publicKey) +
                                    " -m " + quoted(message) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // The options are the legacy flag and the trusted comment "r 7", so both formats go
        // through the real minisign.
        const std::string signature = test::signMinisign(kMessage, releaseKey2(), {legacy, "r 7"});
        EXPECT_TRUE(minisignVerifies(signature));
        // The same text must also pass this code's verifier, so both sides accept one format.
        EXPECT_TRUE(verifyMinisign(kMessage, signature, {pinned(releaseKey2())}).verified);
        // The forger's change is one minisign refuses too.
        EXPECT_FALSE(minisignVerifies(test::withTrustedComment(signature, "r 8")));
    }
}

// Pins two keys, and a signature by the key pinned second still verifies and reports that key's
// id.
TEST(Minisign, ASignatureByTheSecondPinnedKeyIsAccepted) {
    const std::vector<MinisignKey> keys = {pinned(releaseKey1()), pinned(releaseKey2())};
    const SignatureCheck check =
        verifyMinisign(kMessage, test::signMinisign(kMessage, releaseKey2()), keys);
    EXPECT_TRUE(check.verified) << check.refusal;
    EXPECT_EQ(check.keyId, keyIdOfPublicKeyFile(releaseKey2()));
    // With default options the trusted comment is SignOptions' default, and it comes back
    // unchanged.
    EXPECT_EQ(check.trustedComment, test::SignOptions().trustedComment);
}

TEST(Minisign, AcceptsASignatureFileWithoutItsLastLineFeed) {
    std::string signature = test::signMinisign(kMessage, releaseKey1(), {.legacy = true});
    // pop_back drops the final line feed, and the verifier must still find the four lines.
    signature.pop_back();
    EXPECT_TRUE(verifyMinisign(kMessage, signature, {pinned(releaseKey1())}).verified);
}

TEST(Minisign, RefusesEachWrongSignatureNamingTheCheck) {
    const std::string good = test::signMinisign(kMessage, releaseKey1());
    std::string flippedMessage = kMessage;
    // XOR 0x01 flips the lowest bit of one byte, so this message differs from the signed one by a
    // single bit.
    flippedMessage[5] ^= 0x01;
    struct Case {
        const char* what;
        std::string message;
        std::string signature;
        std::string refusal;  // part of the words the log gets
    };
    // Each case changes one thing about a good signature and names part of the expected refusal,
    // so the check that fires is the one meant. For the sizes: the 74-byte signature line takes
    // 100 digits, and 96 digits decode to 72 bytes. Erasing four digits from the 64-byte global
    // signature leaves 61 bytes. Cutting the global line to 86 digits drops its two padding
    // digits.
    const Case cases[] = {
        {"another key", kMessage, test::signMinisign(kMessage, otherKey()), "is not a pinned key"},
        {"another message", kMessage, test::signMinisign("release 6\n", releaseKey1()),
         "the signature over the message does not verify"},
        {"a flipped byte in the message", flippedMessage, good,
         "the signature over the message does not verify"},
        {"legacy, a flipped byte in the message", flippedMessage,
         test::signMinisign(kMessage, releaseKey1(), {.legacy = true}),
         "the signature over the message does not verify"},
        {"a changed trusted comment", kMessage, test::withTrustedComment(good, "release 99"),
         "the global signature over the trusted comment does not verify"},
        {"a flipped byte in the signature", kMessage,
         withLine(good, 1, [](std::string& l) { flipDigit(l, 50); }),
         "the signature over the message does not verify"},
        {"a flipped byte in the global signature", kMessage,
         withLine(good, 3, [](std::string& l) { flipDigit(l, 40); }),
         "the global signature over the trusted comment does not verify"},
        {"a wrong algorithm tag", kMessage, withLine(good, 1, [](std::string& l) { l[0] = 'S'; }),
         "the signature's algorithm \"ID\" is neither ED"},
        {"an empty signature file", kMessage, "", "the signature file is empty"},
        {"a truncated signature file", kMessage, good.substr(0, good.size() / 2),
         "the signature file has 2 lines, not 4"},
        {"a line too many", kMessage, good + "untrusted comment: more\n",
         "the signature file has 5 lines, not 4"},
        {"an empty line at the end", kMessage, good + "\n", "the signature file has 5 lines"},
        {"CR line ends", kMessage,
         [&] {
             // Rebuilds the good file with CR LF ends, so every line carries a trailing carriage
             // return that the refusal must name.
             std::string text;
             for (const std::string& line : linesOf(good)) text += line + "\r\n";
             return text;
         }(),
         "carriage return"},
        {"no untrusted comment prefix", kMessage,
         withLine(good, 0, [](std::string& l) { l = "comment: x"; }),
         "first line is not an untrusted comment"},
        {"no trusted comment prefix", kMessage,
         withLine(good, 2, [](std::string& l) { l = "trusted comment:x"; }),
         "third line is not a trusted comment"},
        {"a signature line outside base64", kMessage,
         withLine(good, 1, [](std::string& l) { l[30] = '*'; }), "the signature is not base64"},
        {"padding inside the signature line", kMessage,
         withLine(good, 1, [](std::string& l) { l[30] = '='; }), "the signature is not base64"},
        {"a truncated signature line", kMessage,
         withLine(good, 1, [](std::string& l) { l.resize(96); }),
         "the signature holds 72 bytes, not 74"},
        {"an empty signature line", kMessage, withLine(good, 1, [](std::string& l) { l.clear(); }),
         "the signature holds 0 bytes, not 74"},
        {"a global signature with bits left over", kMessage, withLine(good, 3, flipLeftoverBit),
         "the global signature is not base64"},
        {"a global signature without its padding", kMessage,
         withLine(good, 3, [](std::string& l) { l.resize(86); }),
         "the global signature is not base64"},
        {"a truncated global signature", kMessage,
         withLine(good, 3, [](std::string& l) { l.erase(0, 4); }),
         "the global signature holds 61 bytes, not 64"},
    };
    const std::vector<MinisignKey> keys = {pinned(releaseKey1())};
    // Guard: the untouched signature verifies with these keys, so each refusal below comes from
    // the change its case makes.
    ASSERT_TRUE(verifyMinisign(kMessage, good, keys).verified);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SignatureCheck check = verifyMinisign(c.message, c.signature, keys);
        EXPECT_FALSE(check.verified);
        EXPECT_NE(check.refusal.find(c.refusal), std::string::npos) << check.refusal;
        // A refused check must carry no trusted comment, so no caller can take text from a
        // signature that failed.
        EXPECT_EQ(check.trustedComment, "");
    }
    // With no pinned key the refusal is this exact sentence, rather than one about the signer's
    // key.
    EXPECT_EQ(verifyMinisign(kMessage, good, {}).refusal, "no release key is pinned");
}

TEST(Minisign, ParsesPinnedKeys) {
    const std::string key1 = releaseKey1().publicKey;
    const std::string key2 = releaseKey2().publicKey;
    // Keys may be separated by semicolons, commas, spaces, tabs or line feeds, and separators at
    // the start or end are skipped; each text must yield the same two keys in order.
    for (const std::string& text :
         {key1 + ";" + key2, " " + key1 + ", " + key2 + "\n", ";" + key1 + "\t" + key2 + ";"}) {
        SCOPED_TRACE(text);
        std::string error;
        const auto keys = parseMinisignKeys(text, &error);
        ASSERT_TRUE(keys) << error;
        ASSERT_EQ(keys->size(), 2u);
        EXPECT_EQ((*keys)[0].keyIdText(), keyIdOfPublicKeyFile(releaseKey1()));
        EXPECT_EQ((*keys)[1].keyIdText(), keyIdOfPublicKeyFile(releaseKey2()));
    }
    std::string error;
    // A text of only separators parses to an empty list, not to an error.
    const auto none = parseMinisignKeys(" ; ", &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    struct Case {
        std::string text;
        std::string error;
    };
    std::string badDigit = key1;
    badDigit[10] = '-';
    std::string edAlgorithm = key1;
    edAlgorithm[1] = 'U';  // "RU": "ED", a signature's tag, no key's
    // A key is 42 bytes, or 56 base64 digits. The first 52 digits decode to 39 bytes, and four
    // more digits add 3 bytes to make 45. Keys are counted from 1, so a bad second key is "public
    // key 2". A .pub comment line given as a key is refused as not base64.
    const Case cases[] = {
        {badDigit, "public key 1 is not base64"},
        {key1.substr(0, 52), "public key 1 holds 39 bytes, not 42"},
        {key1 + "AAAA", "public key 1 holds 45 bytes, not 42"},
        {edAlgorithm, "public key 1 is not an Ed25519 key (algorithm \"ED\")"},
        {key1 + ";" + key2.substr(1), "public key 2 is not base64"},
        {"untrusted comment: minisign public key", "public key 1 is not base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        error.clear();
        // Every bad text must fail and produce exactly the listed error.
        EXPECT_FALSE(parseMinisignKeys(c.text, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace kelvo
