// The names by which the launcher knows its game and itself on the player's machine.
#pragma once

// The game's alias: its section in the player's settings, its key below the publisher's registry
// key, and its code in usage reports.
inline constexpr const char* kGameAlias = "ZR4";

// The launcher's folder in the player's roaming application data: the player's settings and the
// hand-off to the game lie there.
inline constexpr const char* kLauncherDataFolder = "Launcher";

// The launcher's own files beside its programs: the deployment values, the caches of the server
// configuration and the file list, and what was accepted of their signatures.
inline constexpr const char* kDeploymentFile = "deploy.ini";
inline constexpr const char* kServerListCache = "kestrel.sls";
inline constexpr const char* kFileListCache = "kestrel.fls";
inline constexpr const char* kTrustFile = "kestrel.trust";
