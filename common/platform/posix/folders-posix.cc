/*
 * Finds per-user folders on POSIX desktops: the home folder from HOME or the password database,
 * the configuration folder from XDG_CONFIG_HOME or ~/.config, and the desktop from the XDG
 * user-dirs file or ~/Desktop. Only the configuration folder is created when missing, along with
 * every missing parent.
 */
#include "common/platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform {

namespace {

// An empty HOME counts as unset, and then the password entry of the real user is used; the result
// is empty when neither gives a path.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    const struct passwd* pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// Walks the path and creates each missing prefix with mode 0700. For "/home/u/.config" it checks
// "/home", "/home/u" and then the whole path; starting at index 1 skips the empty prefix before
// the leading slash. A prefix that stat finds is left as it is.
bool MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string prefix = path.substr(0, i);
            struct stat st {};
            if (stat(prefix.c_str(), &st) != 0 && mkdir(prefix.c_str(), 0700) != 0) {
                return false;
            }
        }
    }
    return true;
}

// The desktop entry of the user's XDG folder settings ("XDG_DESKTOP_DIR="$HOME/Desktop"").
std::string XdgDesktopSetting(const std::string& configHome, const std::string& home) {
    std::ifstream in(configHome + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        // Only a line that starts with the key counts, and the first such line decides.
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) {
            // With home "/home/u", the value "$HOME/Desktop" becomes "/home/u/Desktop".
            value = home + value.substr(5);
        }
        // A relative result is dropped, and the caller then uses ~/Desktop.
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

std::string ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as is an empty one.
    if (config != nullptr && config[0] == '/') {
        return config;
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

}  // namespace

std::string RoamingAppDataFolder() {
    const std::string folder = ConfigHome();
    // Empty when the folder cannot be found or created.
    if (folder.empty() || !MakeFolders(folder)) {
        return {};
    }
    return folder;
}

std::string DesktopFolder() {
    const std::string home = HomeFolder();
    const std::string configHome = ConfigHome();
    if (!configHome.empty()) {
        const std::string setting = XdgDesktopSetting(configHome, home);
        if (!setting.empty()) {
            return setting;
        }
    }
    return home.empty() ? std::string() : home + "/Desktop";
}

}  // namespace platform
