#pragma once
// An HTTPS server inside the test process, for every test that talks to the
// download server: it listens on 127.0.0.1, runs on its own threads and is
// stopped by its destructor. Its certificates are made when it starts (see
// CertificateAuthority); clients trust caFile().
//
// Answers are registered per server path (the request path without its
// query) and may be changed while the server runs. Besides plain files it
// offers the faults a download has to survive: an error status, a body cut
// short, a body whose end only the closed connection marks, a stall, a
// trickle that never ends, redirects, and certificates that must not be
// trusted. Unregistered paths get 404. Every request path is recorded, so
// that tests can check which requests reached the server. All member
// functions may be called from any thread while the server runs.
//
// The constructor throws std::runtime_error when the certificates cannot be
// made or the port cannot be bound; cutShort, cutShortChunked, stall and
// trickle throw as noted; nothing else throws except on memory exhaustion.
// The server sets SIGPIPE to be ignored in the whole process (a client that
// hangs up must not end it).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/tempdir.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace kelvo::test {

class TestHttpsServer {
  public:
    // The certificate the server presents. caFile() is always the CA that a
    // client should trust; only Trusted verifies against it.
    enum class Certificate {
        Trusted,      // issued by the trusted CA for 127.0.0.1 and localhost
        UntrustedCa,  // for 127.0.0.1 and localhost, but issued by another CA
        WrongHost,    // issued by the trusted CA for another host name only
        Expired,      // issued by the trusted CA for 127.0.0.1 and localhost, expired
    };

    // Serves on 127.0.0.1:port; port 0 lets the system choose a free one.
    explicit TestHttpsServer(Certificate certificate = Certificate::Trusted,
                             std::uint16_t port = 0);
    // Certificates made elsewhere (for instance at a path fixed into a build
    // of the updater): the server presents certFile/keyFile, and caFile() is
    // files.caFile.
    struct CertificateFiles {
        std::string caFile;
        std::string certFile;  // PEM server certificate (chain)
        std::string keyFile;   // PEM private key
    };
    explicit TestHttpsServer(const CertificateFiles& files, std::uint16_t port = 0);

    // Stops the server; stalled answers end at once.
    ~TestHttpsServer();

    // The server threads refer to the object: it cannot move.
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "127.0.0.1:<port>", the form of the updater's server configuration value.
    std::string hostAndPort() const;
    // "https://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;
    // PEM file of the CA that clients should trust.
    const std::string& caFile() const { return m_caFile; }

    // 200 with these bytes and their Content-Length.
    void serve(const std::string& path, std::string bytes);
    // 200 with these bytes in chunked transfer coding, without Content-Length.
    void serveChunked(const std::string& path, std::string bytes);
    // 200 with these bytes in neither a Content-Length nor a transfer coding:
    // the server closes the connection after the last byte, and that close is
    // all that marks the end of the body (as an HTTP/1.0 server might answer).
    void serveCloseDelimited(const std::string& path, std::string bytes);
    // Serves the files under folder: a request for prefix + "/a/b" gets the
    // file folder + "/a/b" (404 when it does not exist). Paths registered
    // one by one take precedence.
    void serveFolder(const std::string& prefix, const std::string& folder);
    // The given status (404, 500, ...) with body as text/plain.
    void respond(const std::string& path, int status, std::string body = {});
    // Announces the Content-Length of bytes, sends only the first sentBytes
    // and closes the connection. Throws std::invalid_argument unless
    // sentBytes < bytes.size().
    void cutShort(const std::string& path, std::string bytes, std::size_t sentBytes);
    // Sends the first sentBytes of bytes in chunked transfer coding and closes
    // the connection without the last chunk. Throws std::invalid_argument
    // unless sentBytes < bytes.size().
    void cutShortChunked(const std::string& path, std::string bytes, std::size_t sentBytes);
    // Announces the Content-Length of bytes, sends the first sentBytes and
    // then nothing more until the server is destroyed. Throws
    // std::invalid_argument unless sentBytes < bytes.size().
    void stall(const std::string& path, std::string bytes, std::size_t sentBytes);
    // 200 in chunked transfer coding that never ends: bytesPerSecond bytes a
    // second, sent in pieces ten times a second, until the server is
    // destroyed (or the client goes away). Throws std::invalid_argument when
    // bytesPerSecond is 0.
    void trickle(const std::string& path, std::size_t bytesPerSecond);
    // A redirect (302 unless given) to location: an absolute URL (also an
    // http:// one) or a path on this server.
    void redirect(const std::string& path, const std::string& location, int status = 302);
    // The same redirect with a short page about the move in chunked transfer
    // coding, as many servers send one.
    void redirectChunked(const std::string& path, const std::string& location, int status = 302);
    // Forgets what was registered for path (it then gets 404).
    void remove(const std::string& path);

    // Paths of all requests received so far, in order of arrival.
    std::vector<std::string> requests() const;
    std::size_t requestCount(const std::string& path) const;
    void clearRequests();

  private:
    enum class Kind {
        Bytes,
        Chunked,
        CloseDelimited,
        Status,
        CutShort,
        CutShortChunked,
        Stall,
        Trickle,
        Redirect,
        ChunkedRedirect
    };
    struct Route {
        Kind kind = Kind::Bytes;
        std::shared_ptr<const std::string> body;
        int status = 200;
        std::size_t sentBytes = 0;
        std::string location;
        std::size_t bytesPerSecond = 0;
    };

    void start(const std::string& certFile, const std::string& keyFile, std::uint16_t port);
    void handle(const httplib::Request& request, httplib::Response& response);
    bool findRoute(const std::string& path, Route& route) const;
    void setRoute(const std::string& path, Route route);
    // Blocks a stalled answer until the server stops.
    void waitForStop();
    // Waits for the server to stop, at most for `pause`; true when it stops.
    bool stopsWithin(std::chrono::milliseconds pause);

    TempDir m_folder;
    std::string m_caFile;
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<std::pair<std::string, std::string>> m_folders;
    std::vector<std::string> m_requests;

    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;

    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
};

}  // namespace kelvo::test
