#pragma once
// The download bounds of the tests against the local server: a transfer that
// stalls is ended within seconds, not after the run's minutes.
#include "tests/support/testhttpsserver.h"
#include "update/download/downloader.h"

namespace kelvo::test {

inline Downloader::Options shortDownloadOptions(const TestHttpsServer& server,
                                                long lowSpeedSeconds) {
    Downloader::Options options;
    options.caFile = server.caFile();
    options.connectTimeoutSeconds = 5;
    options.lowSpeedBytesPerSecond = 1024;
    options.lowSpeedSeconds = lowSpeedSeconds;
    return options;
}

}  // namespace kelvo::test
