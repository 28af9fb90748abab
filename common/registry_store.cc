// The registry on POSIX: a small store of INI files, one per hive, which the platform layer's
// registry service (common/platform/registry.h) names. It stands on the profile functions, one
// floor above the platform layer, where the Windows build uses the system's registry instead.
#include <cstdlib>

#include "common/ini.h"
#include "common/platform/folders.h"
#include "common/platform/fs.h"
#include "common/platform/registry.h"

namespace platform {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Values are stored as "<type>:<data>".
std::string Encode(const RegistryValue& value) {
    return std::to_string(value.type) + ":" + value.data;
}

bool Decode(const std::string& text, RegistryValue& value) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    value.type = std::atoi(text.substr(0, colon).c_str());
    value.data = text.substr(colon + 1);
    return true;
}

// The folder that SetRegistryFolderForTesting gave; empty when none.
std::string& FolderForTesting() {
    static std::string folder;
    return folder;
}

}  // namespace

void SetRegistryFolderForTesting(const std::string& folder) { FolderForTesting() = folder; }

std::string RegistryHivePath(RegistryRoot root) {
    std::string folder = FolderForTesting();
    if (folder.empty()) {
        const char* dir = std::getenv("KESTREL_REGISTRY_DIR");
        folder = dir != nullptr ? dir : "";
    }
    if (!folder.empty()) {
        return folder + (root == RegistryRoot::CurrentUser ? "/user.ini" : "/machine.ini");
    }
    if (root == RegistryRoot::LocalMachine) {
        return "/etc/kestrel/registry.ini";
    }
    const std::string roaming = RoamingAppDataFolder();
    return roaming.empty() ? std::string() : roaming + "/kestrel/registry.ini";
}

bool RegistryOpenKey(RegistryRoot root, const std::string& key) {
    const std::string hive = RegistryHivePath(root);
    if (hive.empty() || key.empty()) {
        return false;
    }
    const std::string folder = FolderOf(hive);
    if (!Exists(folder)) {
        if (root == RegistryRoot::LocalMachine || !CreateDirectory(folder)) {
            return false;
        }
    }
    const FileStatus status = Stat(hive);
    return status.exists ? !status.isDirectory && CanReadAndWrite(hive) : CanCreateIn(folder);
}

bool RegistryRead(RegistryRoot root, const std::string& key, const std::string& name,
                  RegistryValue& value) {
    const std::string hive = RegistryHivePath(root);
    if (hive.empty()) {
        return false;
    }
    std::string text;
    ReadIniString(name, hive, key, text);
    return Decode(text, value);
}

bool RegistryWrite(RegistryRoot root, const std::string& key, const std::string& name,
                   const RegistryValue& value) {
    if (!RegistryOpenKey(root, key)) {
        return false;
    }
    return WriteIniString(key, name, Encode(value), RegistryHivePath(root));
}

}  // namespace platform
