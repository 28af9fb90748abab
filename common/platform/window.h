// Windows of other programs on the user's desktop.
#pragma once

#include <string>

namespace platform {

// True when a top-level window with exactly this class and this title exists on the user's
// display. Without a display there is no such window.
bool FindTopLevelWindow(const std::string& windowClass, const std::string& title);

}  // namespace platform
