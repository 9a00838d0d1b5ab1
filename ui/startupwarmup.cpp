#include "ui/startupwarmup.h"

#include <fontconfig/fontconfig.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <utility>

namespace kelvo {
namespace {

template <typename Work>
std::jthread startThread(Work work) noexcept {
    try {
        return std::jthread(std::move(work));
    } catch (...) {
        return {};
    }
}

}  // namespace

std::jthread loadFontConfigurationAhead() noexcept {
    // FcInit is what Qt's font database calls first; a configuration loaded
    // here is the process's current one from then on.
    return startThread([] { FcInit(); });
}

std::jthread connectSessionBusAhead() noexcept {
    if (QCoreApplication::instance() == nullptr) return {};
    return startThread([] { QDBusConnection::sessionBus(); });
}

}  // namespace kelvo
