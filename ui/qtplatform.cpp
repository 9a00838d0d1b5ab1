#include "ui/qtplatform.h"

namespace kelvo {
namespace {

bool isSet(const char* value) noexcept { return value != nullptr && *value != '\0'; }

}  // namespace

std::optional<std::string_view> chooseQtPlatform(const char* waylandDisplay, const char* display,
                                                 const char* qpaPlatform) noexcept {
    if (isSet(qpaPlatform)) return std::nullopt;
    if (isSet(display)) return "xcb";
    if (isSet(waylandDisplay)) return "wayland";
    // No window system at all: Qt says so in its own words.
    return std::nullopt;
}

}  // namespace kelvo
