#pragma once
// The old client's folder as a user has it after a while: three accounts
// with console entries, profiles, soft keys and settings, contacts, chats,
// chat groups, categories and presences, chat logs of two accounts (one
// with a sub-folder), the old executable, change log and dialer database,
// the staging folder tmp and the updater itself. It is made once and copied
// fresh for every run, and the update server offers the new release for it.
#include <string>
#include <vector>

#include "tests/support/tempdir.h"
#include "tests/support/testhttpsserver.h"

namespace kelvo::test {

class ClientFixture {
  public:
    // A file that the update replaces, as the old client has it and as the
    // new release brings it.
    struct ReplacedFile {
        const char* name;
        const char* oldBytes;
        const char* newBytes;
    };
    static const std::vector<ReplacedFile>& replacedFiles();

    // A chat log file: account, path inside the account's log folder, bytes.
    struct ChatLog {
        const char* account;
        const char* path;
        const char* bytes;
    };
    static const std::vector<ChatLog>& chatLogs();

    // Makes the folder, with a copy of `updater` in it. Throws on failure.
    explicit ClientFixture(const std::string& updater);

    // A new folder holding what the fixture holds.
    TempDir freshCopy() const;
    const std::string& path() const { return m_folder.path(); }

    // Registers the new release's files on the server; signed, also its
    // manifest and the manifest's signature by the first test release key.
    static void serveNewRelease(TestHttpsServer& server, bool signedRelease = false);

  private:
    TempDir m_folder;
};

}  // namespace kelvo::test
