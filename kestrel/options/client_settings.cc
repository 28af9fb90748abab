#include "kestrel/options/client_settings.h"

#include "common/ini.h"
#include "common/text.h"

ClientSettings ReadClientSettings(const std::string& file) {
    const auto read = [&](const char* key) {
        return ReadIniString(key, file, kClientSection, IniCharset::kSystem);
    };
    ClientSettings settings;
    settings.dynamicLight = read("DynamicLight") != "0";
    settings.windowed = EqualsIgnoringCase(read("FullScreen"), "0");
    settings.capPath = read("CapPath");
    return settings;
}

ClientSettings WithDisplayDefaults(ClientSettings shown) {
    shown.dynamicLight = true;
    shown.windowed = false;
    return shown;
}

bool WriteClientSettings(const ClientSettings& chosen, const std::string& file) {
    const auto write = [&](const char* key, const std::string& value) {
        return WriteIniString(kClientSection, key, value, file, IniCharset::kSystem);
    };
    // Every key is tried, as each write stands on its own.
    bool written = write("Represent", "3");
    written = write("DynamicLight", chosen.dynamicLight ? "1" : "0") && written;
    written = write("FullScreen", chosen.windowed ? "0" : "1") && written;
    written = write("CapPath", chosen.capPath.empty() ? "screenshot" : chosen.capPath) && written;
    return written;
}
