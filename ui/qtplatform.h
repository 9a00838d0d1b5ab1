#pragma once
// Which Qt platform plugin the program asks for, from the window system's
// own environment. The program places its windows and drags them itself
// (ui/windowdrag.h), which only an X server lets it do: wherever one is there
// (DISPLAY, also beside a Wayland compositor's WAYLAND_DISPLAY, as XWayland
// provides) it runs on xcb. Where only a Wayland compositor is there, it runs
// on wayland, where the compositor places the windows. A platform the user
// chose (QT_QPA_PLATFORM) is Qt's to honour. Nothing else of the program's
// configuration comes from the environment.
// Nothing here throws.
#include <optional>
#include <string_view>

namespace kelvo {

// The platform to pass to Qt ("xcb" or "wayland"), or nothing to leave the
// choice to Qt. Each argument is the variable's value as getenv gives it:
// null when it is not set; an empty value counts as not set.
std::optional<std::string_view> chooseQtPlatform(const char* waylandDisplay, const char* display,
                                                 const char* qpaPlatform) noexcept;

}  // namespace kelvo
