/*
 * Asks the window system whether a matching top-level window exists and whether the process's
 * window station is visible.
 */
#include "common/platform/window.h"

#include "common/platform/win32/wide.h"

namespace platform {

bool FindTopLevelWindow(const std::string& windowClass, const std::string& title) {
    const std::wstring cls = win32::Wide(windowClass);
    const std::wstring text = win32::Wide(title);
    // An empty class or title is passed as null, which FindWindowW treats as matching any.
    return FindWindowW(cls.empty() ? nullptr : cls.c_str(),
                       text.empty() ? nullptr : text.c_str()) != nullptr;
}

bool DesktopAvailable() {
    // The interactive window station shows windows; a service's does not.
    const HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    // A missing station or a failed query counts as no desktop.
    return station != nullptr &&
           GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr) != 0 &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace platform
