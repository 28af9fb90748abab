// Well-known folders of the user.
#pragma once

#include <string>

namespace platform {

// The user's roaming application-data folder ($XDG_CONFIG_HOME, else ~/.config), created when
// missing; empty when it cannot be determined or created.
std::string RoamingAppDataFolder();
// The user's desktop folder (the XDG desktop directory, else ~/Desktop); empty when unknown.
// It is not created.
std::string DesktopFolder();

}  // namespace platform
