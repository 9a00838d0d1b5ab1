/*
 * Turns the build's definitions into the updater's server settings and build name; only the server
 * must be defined, the others have fallbacks.
 */
#include "update/buildconfig.h"

#ifndef KELVO_UPDATE_SERVER
#error "KELVO_UPDATE_SERVER must be defined by the build"
#endif
#ifndef KELVO_UPDATE_CA_FILE
#define KELVO_UPDATE_CA_FILE ""
#endif
#ifndef KELVO_UPDATE_PUBLIC_KEY
#define KELVO_UPDATE_PUBLIC_KEY ""
#endif
#ifndef KELVO_BUILD_ID
#define KELVO_BUILD_ID "unknown"
#endif

namespace kelvo {

ServerConfig buildServerConfig() {
    return {KELVO_UPDATE_SERVER, KELVO_UPDATE_CA_FILE, KELVO_UPDATE_PUBLIC_KEY};
}

std::string buildIdentifier() { return KELVO_BUILD_ID; }

}  // namespace kelvo
