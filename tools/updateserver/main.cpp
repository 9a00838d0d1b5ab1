// updateserver --root DIR --cert CERT.pem --key KEY.pem [--host 127.0.0.1]
//              [--port N] [--port-file F] [--quiet]
//
// Serves the files of DIR over HTTPS until SIGTERM or SIGINT. With --port 0
// (the default) the system picks a free port; --port-file writes the port
// there (atomically) once the server accepts connections.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "tools/updateserver/updateserver.h"

namespace {

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "updateserver: %s\n"
                 "usage: updateserver --root DIR --cert CERT.pem --key KEY.pem "
                 "[--host 127.0.0.1] [--port N] [--port-file F] [--quiet]\n",
                 problem);
    std::exit(2);
}

bool writePortFile(const std::string& path, int port) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        out.close();
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    kelvo::UpdateServer::Settings settings;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--quiet") {
            settings.logRequests = false;
            continue;
        }
        if (i + 1 >= argc) usage(("missing value after " + option).c_str());
        const std::string value = argv[++i];
        if (option == "--root") {
            settings.root = value;
        } else if (option == "--cert") {
            settings.certFile = value;
        } else if (option == "--key") {
            settings.keyFile = value;
        } else if (option == "--host") {
            settings.host = value;
        } else if (option == "--port") {
            char* end = nullptr;
            errno = 0;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (errno != 0 || end == value.c_str() || *end != '\0' || port < 0 || port > 65535) {
                usage(("bad port " + value).c_str());
            }
            settings.port = static_cast<int>(port);
        } else if (option == "--port-file") {
            portFile = value;
        } else {
            usage(("unknown option " + option).c_str());
        }
    }
    if (settings.root.empty() || settings.certFile.empty() || settings.keyFile.empty()) {
        usage("--root, --cert and --key are required");
    }

    // SIGTERM and SIGINT are taken by one thread with sigwait, so that they
    // end the server between requests instead of killing it in the middle of
    // one; SIGPIPE from clients that hang up is ignored.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        kelvo::UpdateServer server(settings);
        std::thread stopper([&server, stopSignals] {
            int received = 0;
            sigwait(&stopSignals, &received);
            server.stop();
        });
        std::printf("updateserver: serving %s on https://%s:%d\n", settings.root.c_str(),
                    settings.host.c_str(), server.port());
        std::fflush(stdout);
        if (!portFile.empty() && !writePortFile(portFile, server.port())) {
            std::fprintf(stderr, "updateserver: cannot write %s\n", portFile.c_str());
            pthread_kill(stopper.native_handle(), SIGTERM);
            stopper.join();
            return 1;
        }
        const bool served = server.run();
        // run() also ends when the listening socket fails; wake the stopper.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        return served ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "updateserver: %s\n", error.what());
        return 1;
    }
}
