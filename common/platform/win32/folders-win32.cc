/*
 * Looks up the user's roaming application data folder and desktop folder as UTF-8 paths.
 */
#include "common/platform/folders.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "common/platform/win32/wide.h"

namespace platform {

namespace {

// KF_FLAG_CREATE makes a missing folder. The returned buffer is freed even when the lookup fails,
// and a failure yields an empty string.
std::string KnownFolder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    std::string out;
    if (SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path) == S_OK) {
        out = win32::Narrow(path);
    }
    CoTaskMemFree(path);
    return out;
}

}  // namespace

std::string RoamingAppDataFolder() { return KnownFolder(FOLDERID_RoamingAppData); }

std::string DesktopFolder() { return KnownFolder(FOLDERID_Desktop); }

}  // namespace platform
