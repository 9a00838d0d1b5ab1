// The vendor's scripts/sign-release: what it writes for a release folder is
// a manifest the updater parses, with each file's true length and SHA-256,
// under a signature the updater verifies with the pinned key; bad arguments
// write nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/releasesigner.h"
#include "tests/support/tempdir.h"
#include "update/minisign.h"
#include "update/releasemanifest.h"

namespace kelvo {
namespace {

using test::readFile;
using test::writeFile;

// The five files every release folder holds here; SetUp gives file i a length of 1000 × i bytes of
// one letter, so Kelvo.exe is empty and ContactsNew.MDB is 4000 'e's, and any swapped or wrong
// length in the manifest shows.
const std::vector<std::string> kFiles = {"Kelvo.exe", "ChangeLog.txt", "DialerBase.mdb",
                                         "MasterNew.MDB", "ContactsNew.MDB"};

class SignRelease : public ::testing::Test {
  protected:
    // Creates kelvo/ under the temporary root before writing into it, since writeFile is given
    // paths inside that folder.
    void SetUp() override {
        std::filesystem::create_directory(m_root.file("kelvo"));
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            // For example, i = 2 writes DialerBase.mdb as 2000 copies of 'c'.
            writeFile(kelvo(kFiles[i]), std::string(1000 * i, static_cast<char>('a' + i)));
        }
    }

    std::string kelvo(const std::string& name) const { return m_root.file("kelvo/" + name); }

    // The script's exit status for these arguments, signing with
    // release-key-1 unless told otherwise.
    int run(const std::string& arguments) const {
        // Standard input comes from /dev/null so a prompt cannot hang the test, standard output is
        // dropped, and standard error is kept in the root's stderr file for the failure messages
        // the assertions print.
        const std::string command = std::string(KELVO_SIGN_RELEASE) + " " + arguments +
                                    " </dev/null >/dev/null 2>" + m_root.file("stderr");
        const int status = std::system(command.c_str());
        // A script ended by a signal gives -1, so it can never pass for exit status 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The key path is single-quoted so the shell passes it as one argument even if the temporary
    // path holds spaces.
    std::string keyOption() const { return " -s '" + test::releaseKey1().secretKeyFile + "'"; }

    test::TempDir m_root;
};

// Both passes write into the same kelvo/ folder, so the second pass must also replace the manifest
// the first one left.
TEST_F(SignRelease, SignsAManifestTheUpdaterVerifiesAndParses) {
    // The release root and its kelvo/ folder both name the release.
    for (const std::string& folder : {m_root.path(), m_root.file("kelvo")}) {
        SCOPED_TRACE(folder);
        // The release is given as 0012 so that the leading zeros must read as release 12 in the
        // trusted comment and the parsed manifest.
        ASSERT_EQ(run(folder + " 0012 2099-12-31T23:59:59Z" + keyOption()), 0)
            << readFile(m_root.file("stderr"));
        const std::string text = readFile(kelvo("release.manifest"));

        // Release-key-2 is listed first, so verification has to pick the matching key out of
        // several rather than take the first one.
        const std::vector<MinisignKey> keys = *parseMinisignKeys(
            test::releaseKey2().publicKey + ";" + test::releaseKey1().publicKey, nullptr);
        const SignatureCheck check =
            verifyMinisign(text, readFile(kelvo("release.manifest.minisig")), keys);
        ASSERT_TRUE(check.verified) << check.refusal;
        EXPECT_EQ(check.trustedComment, "kelvo release 12, expires 2099-12-31T23:59:59Z");

        std::string error;
        const auto manifest = ReleaseManifest::parse(text, kFiles, &error);
        ASSERT_TRUE(manifest) << error;
        EXPECT_EQ(manifest->release, 12u);
        EXPECT_EQ(utcText(manifest->expires), "2099-12-31T23:59:59Z");
        ASSERT_EQ(manifest->files.size(), kFiles.size());
        for (const std::string& name : kFiles) {
            const std::string bytes = readFile(kelvo(name));
            EXPECT_EQ(manifest->find(name)->length, bytes.size()) << name;
            EXPECT_EQ(manifest->find(name)->sha256, Sha256::of(bytes)) << name;
        }
        // The five release files plus the manifest and its signature; a sixth or seventh entry
        // would be a temporary file the script left behind.
        EXPECT_EQ(m_root.entries("kelvo").size(), kFiles.size() + 2) << "no temporary file left";
    }
}

TEST_F(SignRelease, RefusesBadArgumentsAndWritesNothing) {
    // A manifest is already there, so each refused run must be seen to leave it byte for byte.
    writeFile(kelvo("release.manifest"), "the previous manifest\n");
    // In order: a non-numeric release, one past the largest signed 64-bit integer, February 30,
    // second 60, a date without a time, an expiry in the past, a missing release folder, a missing
    // key file and a missing expiry.
    const std::string cases[] = {
        m_root.path() + " 12a 2099-12-31T23:59:59Z" + keyOption(),
        m_root.path() + " 9223372036854775808 2099-12-31T23:59:59Z" + keyOption(),
        m_root.path() + " 12 2099-02-30T00:00:00Z" + keyOption(),
        m_root.path() + " 12 2099-12-31T23:59:60Z" + keyOption(),
        m_root.path() + " 12 2099-12-31" + keyOption(),
        m_root.path() + " 12 2001-01-01T00:00:00Z" + keyOption(),
        m_root.file("missing") + " 12 2099-12-31T23:59:59Z" + keyOption(),
        m_root.path() + " 12 2099-12-31T23:59:59Z -s " + m_root.file("no-such-key"),
        m_root.path() + " 12" + keyOption(),
    };
    for (const std::string& arguments : cases) {
        SCOPED_TRACE(arguments);
        EXPECT_NE(run(arguments), 0);
        EXPECT_EQ(readFile(kelvo("release.manifest")), "the previous manifest\n");
        EXPECT_FALSE(test::fileExists(kelvo("release.manifest.minisig")));
        // The five files and the earlier manifest, with no signature and no temporary file beside
        // them.
        EXPECT_EQ(m_root.entries("kelvo").size(), kFiles.size() + 1) << "no temporary file left";
    }
    // A missing release file must give exit status 1 exactly, and its name must appear on standard
    // error.
    std::filesystem::remove(kelvo("MasterNew.MDB"));
    EXPECT_EQ(run(m_root.path() + " 12 2099-12-31T23:59:59Z" + keyOption()), 1);
    EXPECT_NE(readFile(m_root.file("stderr")).find("MasterNew.MDB is missing"), std::string::npos);
}

}  // namespace
}  // namespace kelvo
