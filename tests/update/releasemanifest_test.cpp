// The release manifest: what the test signer writes (independently of this
// code) parses to what it says and formats back to the same text, and every
// text that is not exactly a manifest is refused with the line and the fault.
#include "update/releasemanifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/releasesigner.h"

namespace kelvo {
namespace {

using namespace std::chrono;

// The names parse must find in any manifest. A manifest missing any one of them is refused, and
// other files may be listed as well.
const std::vector<std::string> kRequired = {"Kelvo.exe", "ChangeLog.txt", "DialerBase.mdb",
                                            "MasterNew.MDB", "ContactsNew.MDB"};
// The hour, minute and second are all nonzero, so parsing and formatting must carry each field.
const sys_seconds kExpires = sys_days{2027y / January / 31} + 13h + 5min + 9s;

std::string goodText() {
    return test::manifestText(42, kExpires,
                              {{"Kelvo.exe", "MZ program"},
                               {"ChangeLog.txt", "changes\n"},
                               {"DialerBase.mdb", ""},
                               {"MasterNew.MDB", std::string(5000, 'm')},
                               {"ContactsNew.MDB", "contacts"}});
}

// `text` with the first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // Throws when `from` is absent, so a case cannot quietly test the unchanged good text.
    if (at == std::string::npos) throw std::runtime_error("no " + from + " in the manifest");
    return text.replace(at, from.size(), to);
}

std::string fileLine(const std::string& text, const std::string& name) {
    // The space after the name keeps a name from matching a longer one. The line is returned with
    // its line feed, so replacing it with "" removes the whole line.
    const std::size_t at = text.find("file " + name + " ");
    return text.substr(at, text.find('\n', at) + 1 - at);
}

TEST(ReleaseManifest, ParsesWhatTheSignerWritesAndFormatsItBack) {
    const std::string text = goodText();
    std::string error;
    const auto manifest = ReleaseManifest::parse(text, kRequired, &error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(manifest->release, 42u);
    EXPECT_EQ(manifest->expires, kExpires);
    ASSERT_EQ(manifest->files.size(), 5u);
    const ReleaseManifest::Entry* master = manifest->find("MasterNew.MDB");
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->length, 5000u);
    // The entry holds the digest of the content, here 5000 bytes of 'm', and an empty file holds
    // the digest of "".
    EXPECT_EQ(master->sha256, Sha256::of(std::string(5000, 'm')));
    EXPECT_EQ(manifest->find("DialerBase.mdb")->sha256, Sha256::of(""));
    EXPECT_EQ(manifest->find("masternew.mdb"), nullptr) << "names are compared exactly";
    // format must give back the signer's text byte for byte, so parse keeps everything the
    // manifest says.
    EXPECT_EQ(manifest->format(), text);
}

TEST(ReleaseManifest, TakesTheLargestLengthAndExtraFiles) {
    // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit value, and the case list refuses
    // 2^63.
    const std::string text =
        goodText() + "file Extra.dll 9223372036854775807 " + std::string(64, 'A') + "\n";
    std::string error;
    const auto manifest = ReleaseManifest::parse(text, kRequired, &error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(manifest->find("Extra.dll")->length, 9223372036854775807u);
    // 64 'A' digits decode to 32 bytes of 0xAA, so upper-case hex is accepted.
    EXPECT_EQ(manifest->find("Extra.dll")->sha256[0], 0xAA) << "upper-case hex";
}

TEST(ReleaseManifest, UtcText) {
    EXPECT_EQ(utcText(kExpires), "2027-01-31T13:05:09Z");
    // The epoch and a leap day in a century year divisible by 400 check the zero padding and a
    // day's last second.
    EXPECT_EQ(utcText(sys_seconds{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utcText(sys_days{2000y / February / 29} + 23h + 59min + 59s), "2000-02-29T23:59:59Z");
}

TEST(ReleaseManifest, RefusesAnythingButExactlyAManifest) {
    const std::string good = goodText();
    // The Kelvo.exe line; its content "MZ program" has 10 bytes, hence the "10" in kelvoLength.
    const std::string kelvo = fileLine(good, "Kelvo.exe");
    // The hash is the last field: 64 characters after the last space, which stops before the line
    // feed.
    const std::string hash = kelvo.substr(kelvo.rfind(' ') + 1, 64);
    const std::string kelvoLength = "Kelvo.exe 10 ";
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // part of the reason
    };
    const Case cases[] = {
        {"another format version", replaced(good, "manifest 1\n", "manifest 2\n"),
         "line 1: format version \"2\", not 1"},
        {"another format", replaced(good, "kelvo-release-manifest", "release-manifest"),
         "line 1: \"release-manifest 1\" is not a release manifest's first line"},
        {"no release line", replaced(good, "release 42\n", ""),
         "line 2: \"expires 2027-01-31T13:05:09Z\" is not the release line"},
        {"a second release line", replaced(good, kelvo, "release 43\n" + kelvo),
         "line 4: \"release 43\" is not a file line"},
        {"no expires line", replaced(good, "expires 2027-01-31T13:05:09Z\n", ""),
         "line 3: \"file Kelvo.exe 10 "},
        {"a second expires line", good + "expires 2027-01-31T13:05:09Z\n",
         "line 9: \"expires 2027-01-31T13:05:09Z\" is not a file line"},
        {"release and expires swapped",
         replaced(replaced(good, "release 42\n", ""), "\nfile Kelvo", "\nrelease 42\nfile Kelvo"),
         "line 2: \"expires"},
        {"a missing required file", replaced(good, fileLine(good, "ContactsNew.MDB"), ""),
         "the manifest lists no file ContactsNew.MDB"},
        {"a file listed twice", good + kelvo, "line 9: \"Kelvo.exe\" is listed twice"},
        {"a negative length", replaced(good, kelvoLength, "Kelvo.exe -10 "),
         "line 4: the length \"-10\" is not a length"},
        {"a plus sign", replaced(good, kelvoLength, "Kelvo.exe +10 "), "the length \"+10\""},
        {"a length of 2^63", replaced(good, kelvoLength, "Kelvo.exe 9223372036854775808 "),
         "the length \"9223372036854775808\" is not a length"},
        {"a length beyond 64 bits", replaced(good, kelvoLength, "Kelvo.exe 99999999999999999999 "),
         "is not a length"},
        {"a length with a letter", replaced(good, kelvoLength, "Kelvo.exe 1O "),
         "the length \"1O\" is not a length"},
        {"a hexadecimal length", replaced(good, kelvoLength, "Kelvo.exe 0x10 "), "is not a length"},
        {"two spaces", replaced(good, kelvoLength, "Kelvo.exe  10 "),
         "is not \"file <name> <length> <sha256>\""},
        {"a short hash", replaced(good, hash, hash.substr(1)),
         "line 4: the SHA-256 is not 64 hex digits"},
        {"a hash with a non-hex digit", replaced(good, hash, "g" + hash.substr(1)),
         "the SHA-256 is not 64 hex digits"},
        {"no hash", replaced(good, " " + hash, ""), "is not \"file <name> <length> <sha256>\""},
        {"a day that does not exist", replaced(good, "2027-01-31", "2027-02-29"),
         "line 3: \"expires 2027-02-29T13:05:09Z\" is not \"expires YYYY-MM-DDTHH:MM:SSZ\""},
        {"hour 24", replaced(good, "T13:05:09Z", "T24:05:09Z"), "is not \"expires YYYY"},
        {"second 60", replaced(good, "T13:05:09Z", "T13:05:60Z"), "is not \"expires YYYY"},
        {"month 13", replaced(good, "2027-01-31", "2027-13-01"), "is not \"expires YYYY"},
        {"no zone", replaced(good, "T13:05:09Z", "T13:05:09"), "is not \"expires YYYY"},
        {"a zone offset", replaced(good, "T13:05:09Z", "T13:05:09+01:00"), "is not \"expires YYYY"},
        {"a space for the T", replaced(good, "2027-01-31T", "2027-01-31 "),
         "is not \"expires YYYY"},
        {"a one-digit month", replaced(good, "2027-01-31", "2027-1-31"), "is not \"expires YYYY"},
        {"a seconds count", replaced(good, "2027-01-31T13:05:09Z", "1801400000"),
         "is not \"expires YYYY"},
        {"an unknown line", replaced(good, kelvo, "signature abc\n" + kelvo),
         "line 4: \"signature abc\" is not a file line"},
        {"an empty line", replaced(good, kelvo, "\n" + kelvo), "line 4: empty"},
        {"an empty last line", good + "\n", "line 9: empty"},
        {"CR line ends", replaced(good, "release 42\n", "release 42\r\n"),
         "line 2: a carriage return"},
        {"no last line feed", good.substr(0, good.size() - 1),
         "the manifest's last line has no line feed"},
        {"a name with a folder", replaced(good, "file Kelvo.exe", "file kelvo/Kelvo.exe"),
         "line 4: \"kelvo/Kelvo.exe\" is no file name"},
        {"a name with a backslash", replaced(good, "file Kelvo.exe", "file ..\\Kelvo.exe"),
         "is no file name"},
        {"a name that is the parent folder", replaced(good, "file Kelvo.exe", "file .."),
         "line 4: \"..\" is no file name"},
        {"a name with a control character", replaced(good, "file Kelvo.exe", "file Kelvo\t.exe"),
         "is no file name"},
        {"empty", "", "the manifest is empty"},
        {"only the first line", "kelvo-release-manifest 1\n", "the manifest ends after line 1"},
        {"more than the largest manifest",
         good + std::string(ReleaseManifest::kMaxBytes, '#') + "\n", "bytes, more than 65536"},
    };
    // Guard: the good text parses, and a null error pointer is accepted.
    ASSERT_TRUE(ReleaseManifest::parse(good, kRequired, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(ReleaseManifest::parse(c.text, kRequired, &error));
        // Only a part of the reason must appear, so the case list pins the line and the fault
        // without the full wording.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kelvo
