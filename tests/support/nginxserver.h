#pragma once
// nginx serving one folder over loopback HTTPS: a production server, for the
// download benchmark (it keeps up with any client on this machine, where the
// project's own update server is slower than the clients it serves) and for
// the tests of a whole run against a server that is not the project's.
//
// It listens on two free loopback ports with the same certificate, root and
// settings: one offers HTTP/1.1 only, the other also HTTP/2 (chosen by ALPN),
// so that a client which takes HTTP/2 whenever it is offered, as the
// downloader does, can be measured over either. Everything it writes (its
// configuration, pid file, logs, temporary folders) stays in a private
// folder. It runs in the foreground as a child of this process, a master and
// one worker; the object stops it (SIGTERM, then SIGKILL after a while) and
// waits for it when it goes, also when the benchmark fails. Being in this
// process's group, it gets a Ctrl-C of the terminal as well.
//
// The constructor throws std::runtime_error when nginx is missing or does
// not start; the error names its log. Nothing else throws but std::bad_alloc.
#include <sys/types.h>

#include <string>

namespace kelvo::test {

class NginxServer {
  public:
    struct Options {
        std::string program = "nginx";  // looked up in PATH when it has no slash
        std::string root;               // the folder served at /
        std::string certificate;        // PEM server certificate
        std::string key;                // its PEM private key
        std::string folder;             // private, existing folder for nginx's own files
    };

    explicit NginxServer(const Options& options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // "1.22.1", as `nginx -v` tells it.
    const std::string& version() const noexcept { return m_version; }
    int http1Port() const noexcept { return m_http1Port; }
    int http2Port() const noexcept { return m_http2Port; }

    // The protocol ("HTTP/1.1", "HTTP/2.0") and status of the last request
    // nginx logged, as "<port> <protocol> <status> <body bytes>"; empty when
    // none was logged.
    std::string lastRequest() const;

  private:
    // One attempt on the given ports; false when a port was taken meanwhile.
    bool start(const Options& options, int http1Port, int http2Port);
    void stop() noexcept;
    std::string errorLog() const;

    std::string m_folder;
    std::string m_version;
    int m_http1Port = -1;
    int m_http2Port = -1;
    pid_t m_pid = -1;
};

}  // namespace kelvo::test
