#include "ui/startupwarmup.h"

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

std::jthread connectSessionBusAhead() noexcept {
    if (QCoreApplication::instance() == nullptr) return {};
    return startThread([] {
        try {
            QDBusConnection::sessionBus();
        } catch (...) {
            // No memory for it: the bridge connects by itself, as it would.
        }
    });
}

}  // namespace kelvo
