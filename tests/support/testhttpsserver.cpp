#include "tests/support/testhttpsserver.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include "tests/support/certificateauthority.h"

namespace kelvo::test {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr const char* kBinaryType = "application/octet-stream";
// A stalled answer ends at the latest after this, even if nobody stops it.
constexpr auto kLongestStall = std::chrono::minutes(5);

// True when a segment between slashes is exactly "..". The empty segment after a trailing slash is
// visited too; "/.." gives segments "" and ".." and returns true, while "/..a" returns false.
bool hasDotDotSegment(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

TestHttpsServer::TestHttpsServer(Certificate certificate, std::uint16_t port)
    : m_folder("kelvo-https") {
    // A client that goes away in the middle of a body must not kill the
    // test process with SIGPIPE when the server writes the next bytes.
    std::signal(SIGPIPE, SIG_IGN);

    // In this constructor ca.pem is always this authority, so a server certificate from another
    // issuer, or for another host name, fails a client that trusts ca.pem.
    CertificateAuthority trusted("Kelvo Test CA");
    m_caFile = m_folder.file("ca.pem");
    trusted.writeCertificate(m_caFile);

    const std::string cert = m_folder.file("server.pem");
    const std::string key = m_folder.file("server-key.pem");
    const std::vector<std::string> local{"127.0.0.1", "localhost"};
    switch (certificate) {
        case Certificate::Trusted:
            trusted.issueServerCertificate(local, cert, key);
            break;
        case Certificate::UntrustedCa:
            // Issued by a second authority whose certificate is not written to ca.pem.
            CertificateAuthority("Kelvo Other CA").issueServerCertificate(local, cert, key);
            break;
        case Certificate::WrongHost:
            trusted.issueServerCertificate({"updates.elsewhere.example"}, cert, key);
            break;
        case Certificate::Expired:
            trusted.issueServerCertificate(local, cert, key, -1);
            break;
    }

    start(cert, key, port);
}

TestHttpsServer::TestHttpsServer(const CertificateFiles& files, std::uint16_t port)
    : m_folder("kelvo-https"), m_caFile(files.caFile) {
    std::signal(SIGPIPE, SIG_IGN);
    start(files.certFile, files.keyFile, port);
}

void TestHttpsServer::start(const std::string& cert, const std::string& key, std::uint16_t port) {
    m_server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!m_server->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
    // Headers and body go out in separate writes; without this, small answers
    // wait for the client's delayed ACK.
    m_server->set_tcp_nodelay(true);
    // Runs before routing for every request, so requests() records each path, including paths that
    // end in 404; Unhandled lets routing go on.
    m_server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request.path);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One handler for every GET path; the route is looked up per request, so routes set after
    // start() take effect.
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });

    // bind_to_any_port returns the port it got or -1, while bind_to_port only reports success, so
    // on success the asked port is kept.
    const int bound = port == 0 ? m_server->bind_to_any_port("127.0.0.1")
                                : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("test server: cannot bind 127.0.0.1:" + std::to_string(port));
    }
    m_port = static_cast<std::uint16_t>(bound);

    // stop() only works once the accept loop runs, so wait for it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The destructor joins before m_server goes, so the raw pointer outlives the thread; ended,
    // shared with the thread, also ends the wait below when listening fails at once.
    m_thread = std::thread([server = m_server.get(), ended] {
        server->listen_after_bind();
        *ended = true;
    });
    while (!m_server->is_running() && !*ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestHttpsServer::~TestHttpsServer() {
    {
        // m_stopping is set before stop(), so a worker in waitForStop or stopsWithin wakes and
        // ends; otherwise the join could wait up to kLongestStall.
        std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    if (m_server) m_server->stop();
    // listen_after_bind returns only after every worker has finished.
    if (m_thread.joinable()) m_thread.join();
}

std::string TestHttpsServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string TestHttpsServer::url(const std::string& path) const {
    return "https://" + hostAndPort() + path;
}

void TestHttpsServer::setRoute(const std::string& path, Route route) {
    std::lock_guard lock(m_mutex);
    // A route replaces any route of the same path; bodies are shared pointers, so an answer in
    // progress keeps its bytes even after its route is replaced or removed.
    m_routes[path] = std::move(route);
}

void TestHttpsServer::serve(const std::string& path, std::string bytes) {
    setRoute(path,
             {Kind::Bytes, std::make_shared<const std::string>(std::move(bytes)), 200, 0, {}});
}

void TestHttpsServer::serveChunked(const std::string& path, std::string bytes) {
    setRoute(path,
             {Kind::Chunked, std::make_shared<const std::string>(std::move(bytes)), 200, 0, {}});
}

void TestHttpsServer::serveCloseDelimited(const std::string& path, std::string bytes) {
    setRoute(
        path,
        {Kind::CloseDelimited, std::make_shared<const std::string>(std::move(bytes)), 200, 0, {}});
}

void TestHttpsServer::serveFolder(const std::string& prefix, const std::string& folder) {
    std::lock_guard lock(m_mutex);
    m_folders.emplace_back(prefix, folder);
}

void TestHttpsServer::respond(const std::string& path, int status, std::string body) {
    setRoute(path,
             {Kind::Status, std::make_shared<const std::string>(std::move(body)), status, 0, {}});
}

void TestHttpsServer::cutShort(const std::string& path, std::string bytes, std::size_t sentBytes) {
    // At least one byte must be withheld, so an empty body is always refused.
    if (sentBytes >= bytes.size()) throw std::invalid_argument("cutShort: nothing is cut");
    setRoute(path, {Kind::CutShort,
                    std::make_shared<const std::string>(std::move(bytes)),
                    200,
                    sentBytes,
                    {}});
}

void TestHttpsServer::cutShortChunked(const std::string& path, std::string bytes,
                                      std::size_t sentBytes) {
    if (sentBytes >= bytes.size()) throw std::invalid_argument("cutShortChunked: nothing is cut");
    setRoute(path, {Kind::CutShortChunked,
                    std::make_shared<const std::string>(std::move(bytes)),
                    200,
                    sentBytes,
                    {}});
}

void TestHttpsServer::stall(const std::string& path, std::string bytes, std::size_t sentBytes) {
    if (sentBytes >= bytes.size()) throw std::invalid_argument("stall: nothing is held back");
    setRoute(
        path,
        {Kind::Stall, std::make_shared<const std::string>(std::move(bytes)), 200, sentBytes, {}});
}

void TestHttpsServer::trickle(const std::string& path, std::size_t bytesPerSecond) {
    if (bytesPerSecond == 0) throw std::invalid_argument("trickle: nothing is sent");
    Route route;
    route.kind = Kind::Trickle;
    // No body: trickle sends filler bytes of its own.
    route.bytesPerSecond = bytesPerSecond;
    setRoute(path, std::move(route));
}

void TestHttpsServer::redirect(const std::string& path, const std::string& location, int status) {
    setRoute(path, {Kind::Redirect, nullptr, status, 0, location});
}

void TestHttpsServer::redirectChunked(const std::string& path, const std::string& location,
                                      int status) {
    setRoute(path, {Kind::ChunkedRedirect, nullptr, status, 0, location});
}

void TestHttpsServer::remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_routes.erase(path);
}

std::vector<std::string> TestHttpsServer::requests() const {
    std::lock_guard lock(m_mutex);
    // A copy, so the caller can read it while requests go on.
    return m_requests;
}

std::size_t TestHttpsServer::requestCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count(m_requests.begin(), m_requests.end(), path));
}

void TestHttpsServer::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool TestHttpsServer::findRoute(const std::string& path, Route& route) const {
    std::vector<std::pair<std::string, std::string>> folders;
    {
        std::lock_guard lock(m_mutex);
        // An exact route wins over any folder; the folders are copied so that files are read
        // without holding m_mutex.
        if (auto found = m_routes.find(path); found != m_routes.end()) {
            route = found->second;
            return true;
        }
        folders = m_folders;
    }
    // A path with a ".." segment is never served from a folder.
    if (hasDotDotSegment(path)) return false;
    for (const auto& [prefix, folder] : folders) {
        // The path must start with the prefix and a slash and go on after it: with prefix /files
        // and folder /srv, /files/a.bin reads /srv/a.bin, while /files/ and /filesx/a match
        // nothing. Folders are tried in the order added, and the first one holding the file wins.
        if (path.size() > prefix.size() + 1 && path.compare(0, prefix.size(), prefix) == 0 &&
            path[prefix.size()] == '/') {
            const std::string file = folder + path.substr(prefix.size());
            if (!fileExists(file)) continue;
            try {
                route = {
                    Kind::Bytes, std::make_shared<const std::string>(readFile(file)), 200, 0, {}};
                return true;
            } catch (const std::runtime_error&) {
                continue;  // a folder or an unreadable file: not found
            }
        }
    }
    return false;
}

void TestHttpsServer::waitForStop() {
    std::unique_lock lock(m_stopMutex);
    // Returns once the destructor has set m_stopping, or after kLongestStall, whichever comes
    // first.
    m_stopped.wait_for(lock, kLongestStall, [this] { return m_stopping; });
}

bool TestHttpsServer::stopsWithin(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_stopMutex);
    // True when the server began stopping within pause, false when the pause ran out.
    return m_stopped.wait_for(lock, pause, [this] { return m_stopping; });
}

void TestHttpsServer::handle(const httplib::Request& request, httplib::Response& response) {
    Route route;
    if (!findRoute(request.path, route)) {
        response.status = 404;
        response.set_content("not found\n", "text/plain");
        return;
    }
    const auto body = route.body;
    switch (route.kind) {
        case Kind::Bytes:
            // An empty body goes out through set_content, with no provider.
            if (body->empty()) {
                response.set_content(std::string(), kBinaryType);
                return;
            }
            response.set_content_provider(
                body->size(), kBinaryType,
                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // The library calls again from the new offset until the announced size has
                    // gone out, at most kChunkBytes per call.
                    return sink.write(body->data() + offset, std::min(length, kChunkBytes));
                });
            return;
        case Kind::Chunked:
            response.set_chunked_content_provider(
                kBinaryType, [body](std::size_t offset, httplib::DataSink& sink) {
                    // sink.done() ends the body with the last, empty chunk.
                    if (offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(body->data() + offset,
                                      std::min(body->size() - offset, kChunkBytes));
                });
            return;
        case Kind::CloseDelimited:
            // A provider without a length (and not the chunked one) makes the
            // server send the body raw; giving up after the last byte makes it
            // close the connection instead of waiting for another request.
            response.set_header("Connection", "close");
            response.set_content_provider(
                kBinaryType, [body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= body->size()) return false;
                    return sink.write(body->data() + offset,
                                      std::min(body->size() - offset, kChunkBytes));
                });
            return;
        case Kind::Trickle: {
            // Ten pieces a second: at 1000 bytes per second, 100 bytes every 100 ms; at 5, the
            // piece is held at 1 byte and the pause is 200 ms. The body never ends on its own.
            const std::size_t piece = std::max<std::size_t>(route.bytesPerSecond / 10, 1);
            const auto pause = std::chrono::milliseconds(1000 * piece / route.bytesPerSecond);
            const auto bytes = std::make_shared<const std::string>(piece, 't');
            const auto until = std::chrono::steady_clock::now() + kLongestStall;
            response.set_chunked_content_provider(
                kBinaryType, [this, bytes, pause, until](std::size_t, httplib::DataSink& sink) {
                    // The answer ends once kLongestStall has passed since the request, when a
                    // write fails, or when the server is being destroyed.
                    if (std::chrono::steady_clock::now() >= until) return false;
                    if (!sink.write(bytes->data(), bytes->size())) return false;
                    return !stopsWithin(pause);
                });
            return;
        }
        case Kind::Status:
            response.status = route.status;
            response.set_content(*body, "text/plain");
            return;
        case Kind::CutShort:
        case Kind::Stall: {
            // For Stall, once the sent bytes are out the worker waits for the destructor, so the
            // connection stays open and silent.
            const std::size_t sent = std::min(route.sentBytes, body->size());
            const bool stall = route.kind == Kind::Stall;
            // Content-Length announces the whole body; the provider gives up
            // after `sent` bytes, which makes the server drop the connection.
            response.set_content_provider(body->size(), kBinaryType,
                                          [this, body, sent, stall](std::size_t offset, std::size_t,
                                                                    httplib::DataSink& sink) {
                                              if (offset < sent) {
                                                  return sink.write(
                                                      body->data() + offset,
                                                      std::min(sent - offset, kChunkBytes));
                                              }
                                              if (stall) waitForStop();
                                              return false;
                                          });
            return;
        }
        case Kind::CutShortChunked: {
            const std::size_t sent = std::min(route.sentBytes, body->size());
            // A provider that gives up makes the server drop the connection
            // instead of sending the last chunk.
            response.set_chunked_content_provider(
                kBinaryType, [body, sent](std::size_t offset, httplib::DataSink& sink) {
                    // Offsets count only bytes sent, so the provider gives up after exactly sent
                    // bytes.
                    if (offset >= sent) return false;
                    return sink.write(body->data() + offset, std::min(sent - offset, kChunkBytes));
                });
            return;
        }
        case Kind::Redirect:
            response.set_redirect(route.location, route.status);
            return;
        case Kind::ChunkedRedirect: {
            response.set_redirect(route.location, route.status);
            // The redirect's body: a small HTML page linking to location, sent in one chunk and
            // then ended.
            const auto page = std::make_shared<const std::string>(
                "<html><body>Moved to <a href=\"" + route.location + "\">here</a></body></html>\n");
            response.set_chunked_content_provider(
                "text/html", [page](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= page->size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(page->data() + offset, page->size() - offset);
                });
            return;
        }
    }
}

}  // namespace kelvo::test
