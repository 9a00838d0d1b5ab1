#include "ui/qtplatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace kelvo {
namespace {

TEST(QtPlatform, FollowsTheWindowSystemsEnvironment) {
    struct Case {
        const char* waylandDisplay;  // null: not set
        const char* display;
        const char* qpaPlatform;
        std::optional<std::string_view> expected;  // nothing: Qt's own choice
    };
    const Case cases[] = {
        // No window system: Qt reports it.
        {nullptr, nullptr, nullptr, std::nullopt},
        {"", "", "", std::nullopt},
        // X11 alone.
        {nullptr, ":0", nullptr, "xcb"},
        {"", ":0", "", "xcb"},
        // Wayland alone.
        {"wayland-0", nullptr, nullptr, "wayland"},
        {"wayland-0", "", "", "wayland"},
        // Wayland with XWayland: the program places its windows itself on X.
        {"wayland-0", ":0", nullptr, "xcb"},
        {"wayland-0", ":0", "", "xcb"},
        // The user's choice stands, whatever is there.
        {nullptr, nullptr, "offscreen", std::nullopt},
        {nullptr, ":0", "wayland", std::nullopt},
        {"wayland-0", nullptr, "xcb", std::nullopt},
        {"wayland-0", ":0", "wayland", std::nullopt},
        {"wayland-0", ":0", "offscreen", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseQtPlatform(c.waylandDisplay, c.display, c.qpaPlatform), c.expected)
            << "WAYLAND_DISPLAY=" << (c.waylandDisplay ? c.waylandDisplay : "(unset)")
            << " DISPLAY=" << (c.display ? c.display : "(unset)")
            << " QT_QPA_PLATFORM=" << (c.qpaPlatform ? c.qpaPlatform : "(unset)");
    }
}

}  // namespace
}  // namespace kelvo
