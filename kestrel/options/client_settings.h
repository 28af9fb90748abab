// The game client's display options as the Options dialog shows and changes them: section
// "Client" of "./config.ini" in the installation folder (the current folder). Nothing else in the
// system reads or writes the file; its values belong to the game client. Every front end's
// Options dialog reads the settings when it opens and writes them only when the player accepts.
//
// The game reads and writes the file with the classic profile functions, so it is text in the
// system's 8-bit character set (IniCharset::kSystem). A folder the player did not change stays in
// the file byte for byte, even one written in a character set other than this system's, as does
// every line but the four keys.
#pragma once

#include <string>

inline constexpr const char* kClientSettingsFile = "config.ini";
inline constexpr const char* kClientSection = "Client";

struct ClientSettings {
    // "DynamicLight": any value but "0", an empty one or none at all included, turns it on.
    bool dynamicLight = true;
    // "FullScreen": exactly "0" (in any letter case) is window mode; anything else, absence
    // included, is full screen.
    bool windowed = false;
    // "CapPath", the screenshot folder as the player sees it; empty when absent.
    std::string capPath;

    bool operator==(const ClientSettings&) const = default;
};

// What the settings file holds; a missing file, section or key reads as the key's absence.
ClientSettings ReadClientSettings(const std::string& file = kClientSettingsFile);

// The "Mặc định" (defaults) button: full screen with dynamic light; the folder stays as shown.
// Nothing is written.
ClientSettings WithDisplayDefaults(ClientSettings shown);

// The "Chấp nhận" (accept) button writes four keys in this order: "Represent" = "3" (the only
// rendering mode), "DynamicLight" = "1" or "0", "FullScreen" = "0" in window mode, else "1", and
// "CapPath" = the folder, or "screenshot" when it is empty. False when the file could not be
// written; the dialogs do not report it (the game keeps its old options).
bool WriteClientSettings(const ClientSettings& chosen,
                         const std::string& file = kClientSettingsFile);
