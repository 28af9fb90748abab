// Windows of other programs on the user's desktop.
#pragma once

#include <string>

namespace platform {

// True when a top-level window with exactly this class and this title exists on the user's
// display. Without a display there is no such window.
bool FindTopLevelWindow(const std::string& windowClass, const std::string& title);

// True when the user has a desktop that windows can show on: an X11 or Wayland display, or a
// window system the user named for the toolkit (QT_QPA_PLATFORM); on Windows, the interactive
// window station. Without one, programs work in their text form.
bool DesktopAvailable();

}  // namespace platform
