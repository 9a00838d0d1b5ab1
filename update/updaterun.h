#pragma once
// The update run: the updater's whole job, performed once when the progress
// window's timer first ticks. It ends the running client, downloads the new
// executable, change log and dialer database into the staging folder tmp,
// puts the dialer database in place, downloads the new Master database and
// has it migrated, probes Contacts.MDB for the new layout and, when it has
// the old one, downloads and migrates the new Contacts database, installs the
// executable and the change log, reports success in the message box dialog,
// opens the change log and ends the program.
//
// Every step writes its message into the window's message line and yields
// once, so the window repaints and its Close button works; Close ends the
// program and no further step runs. A failed download, migration or install
// is reported in the dialog and stops the run: the window then stays open,
// idle, until it is closed. Nothing here throws.
#include <QString>
#include <filesystem>
#include <optional>

#include "update/buildconfig.h"
#include "update/downloader.h"

namespace kelvo {

class Launcher;
class Tarn;

class UpdateRun {
  public:
    struct Settings {
        std::filesystem::path appFolder;  // the client's folder, holding tmp/
        ServerConfig server;              // the download server and the CA it is trusted by
        Downloader::Options download;     // bounds of one transfer (caFile comes from server)
    };

    // One row of the download table.
    struct DownloadRow {
        const char* message;      // reported before the download
        const char* serverPath;   // "/kelvo/Kelvo.exe"
        const char* localPath;    // relative to the application folder
        const char* failureText;  // shown in the dialog when the download fails
    };

    // The window and the launcher must outlive the run.
    UpdateRun(Tarn& window, Launcher& launcher, Settings settings);

    // The run, from the first tick to the end of the program.
    void TimerUpdate_Timer();

  private:
    enum class Fetch { Done, Failed, Closed };

    // Writes the message line and yields once; false once Close was pressed.
    bool report(const QString& message);
    Fetch fetch(std::optional<Downloader>& downloader, const DownloadRow& row);
    void showMessageBox(const QString& text);
    // Reports "Migrating <file>", runs the migration, reports "..., Done";
    // when it did not put the new file in place, says so in the dialog.
    // True when the run goes on.
    bool migrate(const QString& file, bool (*migration)(const std::filesystem::path&) noexcept);
    bool contactsHasNewLayout();
    std::filesystem::path local(const char* relative) const;

    Tarn& m_window;
    Launcher& m_launcher;
    Settings m_settings;
};

}  // namespace kelvo
