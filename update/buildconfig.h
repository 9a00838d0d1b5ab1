#pragma once
// The values fixed into the updater at build time (CMake cache variables
// UPDATE_SERVER, UPDATE_CA_FILE and UPDATE_PUBLIC_KEY). The program reads no
// other configuration.
// Only std::bad_alloc can come out of here.
#include <string>

namespace kelvo {

struct ServerConfig {
    std::string host;    // host name, optionally with ":port"
    std::string caFile;  // PEM bundle trusted instead of the system store; empty: system store
    // The release keys: minisign public keys ("RW..." base64 lines) separated
    // by white space. Empty: releases are not signed, and none is checked.
    std::string publicKeys;
};

// The values this binary was built with.
ServerConfig buildServerConfig();

// Which build this is, for the update log: the project's version and the
// source revision it was configured from ("1.1.0 (3f2a9c1d0e4b)").
std::string buildIdentifier();

}  // namespace kelvo
