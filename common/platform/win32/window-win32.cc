#include "common/platform/window.h"

#include "common/platform/win32/wide.h"

namespace platform {

bool FindTopLevelWindow(const std::string& windowClass, const std::string& title) {
    const std::wstring cls = win32::Wide(windowClass);
    const std::wstring text = win32::Wide(title);
    return FindWindowW(cls.empty() ? nullptr : cls.c_str(),
                       text.empty() ? nullptr : text.c_str()) != nullptr;
}

}  // namespace platform
