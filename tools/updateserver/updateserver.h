#pragma once
// The standalone download server of the demo and the benchmark: serves the
// files of one folder over HTTPS under their paths relative to that folder
// (GET and HEAD only). There is no directory listing, and no request reaches
// a file outside the folder: ".." segments are refused, and so is any path
// whose real location (after symbolic links) lies outside the folder.
//
// The constructor throws std::runtime_error when the folder does not exist,
// the certificate or key cannot be loaded, or the address cannot be bound.
// Nothing else throws except on memory exhaustion.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace kelvo {

class UpdateServer {
  public:
    struct Settings {
        std::string root;      // the folder to serve
        std::string certFile;  // PEM server certificate (chain)
        std::string keyFile;   // PEM private key
        std::string host = "127.0.0.1";
        int port = 0;             // 0: a free port chosen by the system
        bool logRequests = true;  // one line per request on stderr
    };

    // Where a request path may be answered from.
    enum class Lookup { File, NotFound, Refused };
    struct Resolved {
        Lookup lookup = Lookup::NotFound;
        std::filesystem::path file;  // for Lookup::File: the real path of a regular file
    };

    explicit UpdateServer(const Settings& settings);
    ~UpdateServer();

    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    int port() const { return m_port; }

    // Serves until stop(); returns false when serving could not start.
    bool run();
    // Ends run() from any thread, also when run() has not got going yet.
    void stop();

    // Maps a decoded request path ("/kelvo/Kelvo.exe") onto a file under
    // realRoot, which must be a canonical path.
    static Resolved resolve(const std::filesystem::path& realRoot, const std::string& requestPath);

  private:
    void handleGet(const httplib::Request& request, httplib::Response& response) const;

    std::filesystem::path m_root;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = 0;
    std::atomic<bool> m_stopRequested{false};
};

}  // namespace kelvo
