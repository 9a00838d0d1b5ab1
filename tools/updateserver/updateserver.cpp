#include "tools/updateserver/updateserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Large reads keep the server's share of a transfer small; OpenSSL cuts them
// into TLS records anyway.
constexpr std::size_t kReadBytes = 256 * 1024;

// An open file that is being sent; shared by the content provider's copies.
class OpenFile {
  public:
    explicit OpenFile(int fd) : m_fd(fd), m_buffer(kReadBytes) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (m_fd >= 0) ::close(m_fd);
    }

    int fd() const { return m_fd; }
    std::vector<char>& buffer() { return m_buffer; }

  private:
    int m_fd;
    std::vector<char> m_buffer;
};

bool isInside(const fs::path& root, const fs::path& path) {
    auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end() && pathAt != path.end();
}

std::string contentType(const fs::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".txt" ? "text/plain; charset=utf-8" : "application/octet-stream";
}

void refuseMethod(const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    response.set_content("method not allowed\n", "text/plain");
}

}  // namespace

UpdateServer::Resolved UpdateServer::resolve(const fs::path& realRoot,
                                             const std::string& requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return {Lookup::Refused, {}};
    fs::path joined = realRoot;
    std::size_t start = 1;
    while (start <= requestPath.size()) {
        const auto end = std::min(requestPath.find('/', start), requestPath.size());
        const std::string segment = requestPath.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        // "..", and names the client's platform would read as path syntax.
        if (segment == ".." || segment.find('\\') != std::string::npos ||
            segment.find('\0') != std::string::npos) {
            return {Lookup::Refused, {}};
        }
        joined /= segment;
    }
    std::error_code error;
    const fs::path real = fs::canonical(joined, error);
    if (error) return {Lookup::NotFound, {}};
    // A symbolic link may point anywhere; only what really lies inside counts.
    if (!isInside(realRoot, real))
        return {real == realRoot ? Lookup::NotFound : Lookup::Refused, {}};
    if (!fs::is_regular_file(real, error)) return {Lookup::NotFound, {}};
    return {Lookup::File, real};
}

UpdateServer::UpdateServer(const Settings& settings) {
    std::error_code error;
    m_root = fs::canonical(settings.root, error);
    if (error || !fs::is_directory(m_root, error)) {
        throw std::runtime_error("not a folder: " + settings.root);
    }
    m_server =
        std::make_unique<httplib::SSLServer>(settings.certFile.c_str(), settings.keyFile.c_str());
    if (!m_server->is_valid()) {
        throw std::runtime_error("cannot load certificate " + settings.certFile + " / key " +
                                 settings.keyFile);
    }
    // Headers and body go out in separate writes; small files must not wait
    // for the client's delayed ACK.
    m_server->set_tcp_nodelay(true);
    // A stop waits for idle kept-alive connections to time out; keep that short.
    m_server->set_keep_alive_timeout(2);
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handleGet(request, response);
    });
    m_server->Post(".*", refuseMethod);
    m_server->Put(".*", refuseMethod);
    m_server->Patch(".*", refuseMethod);
    m_server->Delete(".*", refuseMethod);
    m_server->Options(".*", refuseMethod);
    if (settings.logRequests) {
        m_server->set_logger(
            [](const httplib::Request& request, const httplib::Response& response) {
                std::fprintf(stderr, "updateserver: %s %s %d\n", request.method.c_str(),
                             request.path.c_str(), response.status);
            });
    }

    m_port = settings.port == 0
                 ? m_server->bind_to_any_port(settings.host)
                 : (m_server->bind_to_port(settings.host, settings.port) ? settings.port : -1);
    if (m_port <= 0) {
        throw std::runtime_error("cannot listen on " + settings.host + ":" +
                                 std::to_string(settings.port));
    }
}

UpdateServer::~UpdateServer() = default;

bool UpdateServer::run() {
    if (m_stopRequested) return true;
    return m_server->listen_after_bind();
}

void UpdateServer::stop() {
    m_stopRequested = true;
    // The listening socket can only be shut once the accept loop runs; a
    // stop that comes earlier waits for it (run() checks the flag first).
    for (int i = 0; i < 500 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_server->stop();
}

void UpdateServer::handleGet(const httplib::Request& request, httplib::Response& response) const {
    const Resolved resolved = resolve(m_root, request.path);
    if (resolved.lookup == Lookup::Refused) {
        response.status = 403;
        response.set_content("forbidden\n", "text/plain");
        return;
    }
    if (resolved.lookup == Lookup::NotFound) {
        response.status = 404;
        response.set_content("not found\n", "text/plain");
        return;
    }
    const int fd = ::open(resolved.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        response.status = 404;
        response.set_content("not found\n", "text/plain");
        return;
    }
    auto file = std::make_shared<OpenFile>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        response.status = 404;
        response.set_content("not found\n", "text/plain");
        return;
    }
    const std::string type = contentType(resolved.file);
    if (info.st_size == 0) {
        response.set_content(std::string(), type);
        return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(info.st_size), type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            auto& buffer = file->buffer();
            ssize_t got;
            do {
                got = ::pread(file->fd(), buffer.data(), std::min(length, buffer.size()),
                              static_cast<off_t>(offset));
            } while (got < 0 && errno == EINTR);
            // A file that shrank or cannot be read: the connection is dropped
            // and the client sees a body shorter than announced.
            if (got <= 0) return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
}

}  // namespace kelvo
