// The update run of a build that pins release keys, through the real windows
// (offscreen), the real downloads and databases: it installs a release only
// when its maker signed its manifest, the manifest is current and not older
// than what is installed, and every file is the one the manifest names. Every
// refusal shows the failing step's text and leaves the client exactly as it
// was, without the run's files; a run against a sound release then succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/certificateauthority.h"
#include "tests/support/foldersnapshot.h"
#include "tests/support/nginxserver.h"
#include "tests/support/releasesigner.h"
#include "tests/update/rundriver.h"
#include "tests/update/runfixture.h"

namespace kelvo {
namespace {

using test::ClientFolder;
using test::concat;
using test::firstSteps;
using test::kContactsSteps;
using test::kMasterSteps;
using test::readFile;
using test::RecordingPrograms;
using test::runUpdater;
using test::TempDir;
using test::TestHttpsServer;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using test::kManifestPath;
using test::kSignaturePath;
// The dialog that ends every successful run.
const std::string kSuccess = "dialog: Message | Update Completed Successfully";
// The dialog shown when the run fails at its first download step; every manifest refusal surfaces
// as this one.
const std::string kExecutableFails = "dialog: Message | Kelvo.exe, Server Error, Try Later";

std::string pinnedKeys() {
    // Two public keys joined by ';' form the pinned set of a signing build, so a signature by
    // either key passes.
    return test::releaseKey1().publicKey + ";" + test::releaseKey2().publicKey;
}

// One release as its maker publishes it: the five files and what the
// manifest says of them.
struct Release {
    std::vector<std::pair<std::string, std::string>> files;
    // Release 7 by default, the number the success tests expect in kelvo-release.
    std::uint64_t number = 7;
    // An expiry a month ahead keeps the manifest current; the Expired row moves it into the past.
    std::chrono::sys_seconds expires = test::aMonthFromNow();

    Release() : files(test::newReleaseFiles()) {}
    // The manifest text is rebuilt from number, expires and files on each call, so changing a
    // field and publishing again serves a freshly signed text.
    std::string manifest() const { return test::manifestText(number, expires, files); }
    const std::string& file(const std::string& name) const {
        for (const auto& [fileName, bytes] : files) {
            if (fileName == name) return bytes;
        }
        // An unknown name throws, so a row naming a file the release lacks fails loudly.
        throw std::invalid_argument("no file " + name);
    }
};

// Serves the release's files, its manifest and the manifest's signature.
void publish(TestHttpsServer& server, const Release& release,
             const test::SigningKey& key = test::releaseKey1(),
             const test::SignOptions& options = {}) {
    test::serveFiles(server, release.files);
    // The manifest is signed by `key` with `options`; rows override these to test other keys or
    // signature forms.
    test::serveSignedManifest(server, release.manifest(), key, options);
}

std::string flipped(std::string bytes) {
    // Toggles the low bit of the middle byte, keeping the length: for the 14-byte change log, byte
    // 7 changes, so only the hash check can catch it.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    return bytes;
}

// A manifest text of the release with one line changed, signed by key 1.
void publishEdited(TestHttpsServer& server, const Release& release,
                   const std::function<std::string(std::string)>& edit) {
    // Only the manifest and its signature are replaced, and the edited text is validly signed by
    // key 1, so any refusal must come from its content.
    test::serveSignedManifest(server, edit(release.manifest()));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // Replaces the first occurrence only; a missing text throws, so a row whose edit no longer
    // applies fails instead of testing nothing.
    if (at == std::string::npos) throw std::invalid_argument("no " + from + " in the manifest");
    return text.replace(at, from.size(), to);
}

// The line of `name` in a manifest text, line end included.
std::string lineOf(const std::string& manifest, const std::string& name) {
    // The trailing space in "file <name> " keeps a longer name that starts with `name` from
    // matching; the substring runs through the newline.
    const auto at = manifest.find("file " + name + " ");
    return manifest.substr(at, manifest.find('\n', at) + 1 - at);
}

class SignedRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = getenv("PATH") ? getenv("PATH") : "";
        // The recording pkill and xdg-open are put first on PATH so the run starts them; TearDown
        // puts the old PATH back.
        setenv("PATH", (programs.folder() + ":" + m_path).c_str(), 1);
        // Every test starts from the sound release; bad-input rows then overwrite parts of it.
        publish(server, release);
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }

    test::RunRecord run() {
        // Each run passes the pinned keys, so it behaves as a signing build.
        return runUpdater(client.app.path(), server, programs, {}, pinnedKeys());
    }
    std::string file(const std::string& relative) const { return client.app.file(relative); }
    std::string log() const { return readFile(file("kelvo-update.log")); }

    TestHttpsServer server;
    RecordingPrograms programs;
    ClientFolder client;
    Release release;
    std::string m_path;
};

TEST_F(SignedRunTest, ASignedReleaseIsInstalledAndRecorded) {
    const auto record = run();

    EXPECT_EQ(record.events, concat(concat(kMasterSteps, kContactsSteps), {kSuccess}));
    EXPECT_EQ(readFile(file("Kelvo.exe")), "new executable");
    EXPECT_EQ(readFile(file("kelvo-release")), "release 7\n");
    // The manifest must be the first request, before any file.
    EXPECT_EQ(server.requests().front(), kManifestPath) << "the manifest before any file";
    EXPECT_NE(log().find("release manifest: release 7, expires "), std::string::npos) << log();
}

// The keys roll over one release: either pinned key will do, and so will
// minisign's legacy signature form.
TEST_F(SignedRunTest, TheSecondPinnedKeyAndTheLegacyFormAreAccepted) {
    // Serving again with key 2 in the legacy form replaces the manifest and signature SetUp
    // served.
    publish(server, release, test::releaseKey2(), {.legacy = true});

    EXPECT_EQ(run().events, concat(concat(kMasterSteps, kContactsSteps), {kSuccess}));
}

// A run stopped inside its commit phase is finished by the next one against
// the same release; an older release is refused from then on, even signed.
TEST_F(SignedRunTest, TheSameReleaseMayBeInstalledAgainButNotAnOlderOne) {
    ASSERT_EQ(run().events.back(), kSuccess);
    // With the record already at 7, release 7 installs again: an equal number does not count as
    // older.
    ASSERT_EQ(run().events.back(), kSuccess) << "the same release again";

    // The snapshot after two installs proves that the refused run below changes nothing.
    const test::FolderSnapshot installed = test::snapshotFolder(client.app.path());
    release.number = 6;
    publish(server, release);
    // Release 6 is refused before any file is fetched: the first message, then the executable
    // failure dialog.
    EXPECT_EQ(run().events, (std::vector<std::string>{kMasterSteps[0], kExecutableFails}));
    EXPECT_EQ(test::snapshotDifferences(installed, test::snapshotFolder(client.app.path())),
              std::vector<std::string>{});
    EXPECT_NE(log().find("release manifest refused: release 6 is older than the installed "
                         "release 7"),
              std::string::npos)
        << log();
}

// The whole job against a production server instead of the project's own,
// over HTTP/1.1 and over HTTP/2: nginx serving the signed release's folder.
TEST_F(SignedRunTest, TheWholeJobWorksAgainstNginxOverHttp1AndHttp2) {
    TempDir work("kelvo-nginx-run");
    std::filesystem::create_directories(work.file("root/kelvo"));
    // The files go under root/kelvo so their paths on this server match the /kelvo/ paths the run
    // requests.
    for (const auto& [name, bytes] : release.files)
        test::writeFile(work.file("root/kelvo/" + name), bytes);
    const std::string manifest = release.manifest();
    test::writeFile(work.file("root/kelvo/release.manifest"), manifest);
    test::writeFile(work.file("root/kelvo/release.manifest.minisig"),
                    test::signMinisign(manifest, test::releaseKey1()));
    test::CertificateAuthority authority("Kelvo nginx test CA");
    authority.writeCertificate(work.file("ca.pem"));
    authority.issueServerCertificate({"127.0.0.1", "localhost"}, work.file("server.pem"),
                                     work.file("server-key.pem"));
    std::filesystem::create_directories(work.file("nginx"));
    const test::NginxServer nginx({"nginx", work.file("root"), work.file("server.pem"),
                                   work.file("server-key.pem"), work.file("nginx")});

    for (const auto& [port, protocol] :
         {std::pair{nginx.http1Port(), "HTTP/1.1"}, {nginx.http2Port(), "HTTP/2.0"}}) {
        SCOPED_TRACE(protocol);
        // Each protocol gets its own fresh client, so the second run does not find the first run's
        // record.
        ClientFolder fresh;
        const ServerConfig config{"127.0.0.1:" + std::to_string(port), work.file("ca.pem"),
                                  pinnedKeys()};
        EXPECT_EQ(runUpdater(fresh.app.path(), config, programs).events,
                  concat(concat(kMasterSteps, kContactsSteps), {kSuccess}));
        EXPECT_EQ(readFile(fresh.app.file("kelvo-release")), "release 7\n");
        EXPECT_EQ(readFile(fresh.app.file("Kelvo.exe")), "new executable");
        // The last request was the Contacts database's, in that protocol.
        EXPECT_EQ(nginx.lastRequest().rfind(std::to_string(port) + " " + protocol + " 200 ", 0), 0u)
            << nginx.lastRequest();
    }
}

// A run with no keys passed is an unsigned build, and serveNewRelease publishes only the files.
TEST(SignedRunUnsigned, AnUnsignedBuildFetchesNoManifest) {
    // The run tests of the unsigned build cover the rest; this is what
    // signing must not add to it.
    TestHttpsServer server;
    test::serveNewRelease(server);
    RecordingPrograms programs;
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    // This test has no fixture, so PATH is set here and put back right after the run, before the
    // checks.
    setenv("PATH", (programs.folder() + ":" + path).c_str(), 1);
    ClientFolder client;

    EXPECT_EQ(runUpdater(client.app.path(), server, programs).events.back(), kSuccess);

    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(server.requestCount(kManifestPath), 0u);
    EXPECT_EQ(server.requestCount(kSignaturePath), 0u);
    // An unsigned build writes no release record.
    EXPECT_FALSE(test::fileExists(client.app.file("kelvo-release")));
}

// ---------------------------------------------------------------------------
// Bad input: what the server publishes (on top of the sound release) or what
// the folder holds, what the user sees, and why the log says it was refused.

struct BadInput {
    // The row's name becomes the test instance's name, so it must be unique and a valid
    // identifier.
    std::string name;
    // arrange runs after SetUp's publish, overwriting what the server serves or writing into the
    // client folder.
    std::function<void(TestHttpsServer&, const Release&, ClientFolder&)> arrange;
    std::vector<std::string> events;
    std::string logged;  // a piece of the log's reason
};

// Makes the test framework print only the row's name instead of dumping the struct's bytes.
void PrintTo(const BadInput& row, std::ostream* out) { *out << row.name; }

std::vector<std::string> refusedAt(std::size_t steps, const std::string& text) {
    // Up to six steps take that many Master messages; seven, the only larger count used, gives all
    // six plus the Contacts download message, then the dialog.
    std::vector<std::string> events = steps <= kMasterSteps.size()
                                          ? firstSteps(steps)
                                          : concat(kMasterSteps, {kContactsSteps[0]});
    events.push_back("dialog: Message | " + text);
    return events;
}

BadInput flippedFile(const std::string& name, std::size_t steps, const std::string& text) {
    // The name is taken up to the first dot: "Kelvo.exe" gives "FlippedKelvo", and the flipped
    // bytes replace the sound ones on the server.
    return {"Flipped" + std::string(name.begin(), name.begin() + name.find('.')),
            [name](TestHttpsServer& s, const Release& r, ClientFolder&) {
                s.serve("/kelvo/" + name, flipped(r.file(name)));
            },
            refusedAt(steps, text), "SHA-256 differs from the signed manifest's"};
}

std::vector<BadInput> badInputs() {
    const std::string executable = "Kelvo.exe, Server Error, Try Later";
    // Builds a row that replaces only the signature, made from the sound manifest; the manifest
    // itself stays as published.
    auto signature = [](const std::function<std::string(const std::string&)>& make) {
        return [make](TestHttpsServer& s, const Release& r, ClientFolder&) {
            s.serve(kSignaturePath, make(r.manifest()));
        };
    };
    // Builds a row that serves an edited manifest, validly signed by key 1.
    auto edited = [](const std::function<std::string(std::string)>& edit) {
        return [edit](TestHttpsServer& s, const Release& r, ClientFolder&) {
            publishEdited(s, r, edit);
        };
    };
    return {
        flippedFile("Kelvo.exe", 1, executable),
        flippedFile("ChangeLog.txt", 2, executable),
        flippedFile("DialerBase.mdb", 3, "DialerBase.mdb, Server Error, Try Later"),
        flippedFile("MasterNew.MDB", 4, "Master.MDB, Server Error, Try Later"),
        flippedFile("ContactsNew.MDB", 7, "Contacts.MDB, Server Error, Try Later"),
        {"FlippedManifest",
         [](TestHttpsServer& s, const Release& r, ClientFolder&) {
             // The manifest changes after signing, so the signature served for release 7 no longer
             // matches it.
             s.serve(kManifestPath, replaced(r.manifest(), "release 7", "release 9"));
         },
         refusedAt(1, executable), "its signature:"},
        {"AnotherKey",
         signature([](const std::string& m) { return test::signMinisign(m, test::otherKey()); }),
         refusedAt(1, executable), "its signature:"},
        {"AnotherManifestsSignature", signature([](const std::string& m) {
             // A valid key-1 signature, but of a different manifest text.
             return test::signMinisign(replaced(m, "release 7", "release 8"), test::releaseKey1());
         }),
         refusedAt(1, executable), "its signature:"},
        {"ChangedTrustedComment", signature([](const std::string& m) {
             // The trusted comment is altered after signing, and the run must refuse it as a
             // signature failure.
             return replaced(
                 test::signMinisign(m, test::releaseKey1(), {.trustedComment = "release 7"}),
                 "trusted comment: release 7", "trusted comment: release 9");
         }),
         refusedAt(1, executable), "its signature:"},
        {"TruncatedSignature", signature([](const std::string& m) {
             const std::string whole = test::signMinisign(m, test::releaseKey1());
             // Half of a sound signature file.
             return whole.substr(0, whole.size() / 2);
         }),
         refusedAt(1, executable), "its signature:"},
        {"EmptySignature",
         [](TestHttpsServer& s, const Release&, ClientFolder&) { s.serve(kSignaturePath, ""); },
         refusedAt(1, executable), "it could not be fetched"},
        {"NotBase64Signature", signature([](const std::string& m) {
             std::string text = test::signMinisign(m, test::releaseKey1());
             const auto line = text.find('\n') + 1;
             // The character ten places into the signature's second line becomes '!', which is not
             // base64.
             text[line + 10] = '!';
             return text;
         }),
         refusedAt(1, executable), "its signature:"},
        {"ManifestMissing",
         [](TestHttpsServer& s, const Release&, ClientFolder&) { s.remove(kManifestPath); },
         refusedAt(1, executable), "it could not be fetched"},
        {"SignatureMissing",
         [](TestHttpsServer& s, const Release&, ClientFolder&) { s.remove(kSignaturePath); },
         refusedAt(1, executable), "it could not be fetched"},
        {"HugeManifest", edited([](std::string m) { return m + std::string(10 << 20, '#'); }),
         refusedAt(1, executable), "it could not be fetched"},
        {"FileMissing",
         edited([](std::string m) { return replaced(m, lineOf(m, "ContactsNew.MDB"), ""); }),
         refusedAt(1, executable), "ContactsNew.MDB"},
        {"FileTwice", edited([](std::string m) { return m + lineOf(m, "Kelvo.exe"); }),
         refusedAt(1, executable), "Kelvo.exe"},
        {"NegativeLength", edited([](std::string m) {
             // 14 is the length of "new change log"; a negative length makes the text no manifest
             // at all.
             return replaced(m, "file ChangeLog.txt 14 ", "file ChangeLog.txt -14 ");
         }),
         refusedAt(1, executable), "not a manifest"},
        {"HugeLength", edited([](std::string m) {
             // A length too large for a 64-bit count must also fail parsing, not wrap around.
             return replaced(m, "file ChangeLog.txt 14 ",
                             "file ChangeLog.txt 99999999999999999999999 ");
         }),
         refusedAt(1, executable), "not a manifest"},
        {"Expired",
         [](TestHttpsServer& s, const Release& r, ClientFolder&) {
             Release old = r;
             // A copy of the release expiring an hour ago, published and signed: the signature
             // holds, but the expiry check refuses it.
             old.expires = std::chrono::floor<std::chrono::seconds>(Clock::now()) - 1h;
             publish(s, old);
         },
         refusedAt(1, executable), "release 7 expired at "},
        {"Older",
         [](TestHttpsServer&, const Release&, ClientFolder& c) {
             // A record of 8 makes the published release 7 older than the installed one.
             test::writeFile(c.app.file("kelvo-release"), "release 8\n");
         },
         refusedAt(1, executable), "release 7 is older than the installed release 8"},
        {"DamagedRecord",
         [](TestHttpsServer&, const Release&, ClientFolder& c) {
             // A record that does not parse refuses the run instead of counting as release 0.
             test::writeFile(c.app.file("kelvo-release"), "release eight\n");
         },
         refusedAt(1, executable), "the record of the installed release cannot be trusted"},
        // One release's file beside another's manifest.
        {"MixAndMatch",
         [](TestHttpsServer& s, const Release&, ClientFolder&) {
             // Content longer than the manifest's length for DialerBase.mdb, so the refusal comes
             // at step 3 on length.
             s.serve("/kelvo/DialerBase.mdb", "the dialer database of release 6");
         },
         refusedAt(3, "DialerBase.mdb, Server Error, Try Later"),
         "longer than the signed manifest says"},
        {"MoreBytesWithALength",
         [](TestHttpsServer& s, const Release& r, ClientFolder&) {
             // Sent with a length header, the extra " and more" goes past the manifest's 14 bytes.
             s.serve("/kelvo/ChangeLog.txt", r.file("ChangeLog.txt") + " and more");
         },
         refusedAt(2, executable), "longer than the signed manifest says: more than 14 bytes"},
        {"MoreBytesWithoutALength",
         [](TestHttpsServer& s, const Release& r, ClientFolder&) {
             // Chunked, with no length known up front: the download must still stop once it passes
             // 14 bytes.
             s.serveChunked("/kelvo/ChangeLog.txt", r.file("ChangeLog.txt") + " and more");
         },
         refusedAt(2, executable), "longer than the signed manifest says: more than 14 bytes"},
    };
}

// Combines the signed fixture with a BadInput row per instance.
class SignedRunRefuses : public SignedRunTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(SignedRunRefuses, BadInputChangesNothingAndASoundReleaseThenInstalls) {
    const BadInput& row = GetParam();
    row.arrange(server, release, client);
    // The snapshot and byte copies are taken after arrange, so a record written by a row belongs
    // to the before state.
    const test::FolderSnapshot before = test::snapshotFolder(client.app.path());
    std::vector<std::pair<std::string, std::string>> clientBytes;
    for (const char* name :
         {"Kelvo.exe", "ChangeLog.txt", "DialerBase.mdb", "Master.MDB", "Contacts.MDB"}) {
        clientBytes.emplace_back(name, readFile(file(name)));
    }

    const auto refused = run();

    EXPECT_EQ(refused.events, row.events);
    // A refusal must show its dialog without ending the program.
    EXPECT_FALSE(refused.ended);
    EXPECT_EQ(test::snapshotDifferences(before, test::snapshotFolder(client.app.path())),
              std::vector<std::string>{});
    for (const auto& [name, bytes] : clientBytes) {
        EXPECT_EQ(readFile(file(name)), bytes) << name << ", byte for byte";
    }
    test::noRunFilesLeft(client);
    EXPECT_NE(log().find(row.logged), std::string::npos) << log();

    // Removing the record lets the Older and DamagedRecord rows install, and publishing again
    // undoes whatever the row changed on the server.
    std::filesystem::remove(file("kelvo-release"));
    publish(server, release);
    EXPECT_EQ(run().events, concat(concat(kMasterSteps, kContactsSteps), {kSuccess}));
}

INSTANTIATE_TEST_SUITE_P(Inputs, SignedRunRefuses, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& row) {
                             // Instances are named by each row's name.
                             return row.param.name;
                         });

}  // namespace
}  // namespace kelvo
