// What an installation that the player's installer made owns in its folder, and its removal.
//
// The installer puts the launcher (and its icon) and deploy.ini into a folder of the player's;
// the launcher then brings every file of the game, and keeps its caches, logs and work folder
// there. An uninstaller removes exactly that: the files the cached file list names, the
// launcher's own files, and the folders that removing them leaves empty. Anything else the
// player put into the folder stays.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What stays in the folder after RemoveInstallation, by relative name ('/' between folders).
struct RemovalReport {
    std::vector<std::string> kept;    // not the installation's: the player's own
    std::vector<std::string> failed;  // the installation's, but they could not be removed
};

// Removes what the installation in `folder` owns. `programs` names the files the installer put
// there beside deploy.ini (the launcher, its icon); the rest is known: the launcher's caches,
// settings, logs and work folder, the downloader with its state file and package, and every file
// of the cached file list ("kestrel.fls"). Names that would reach outside the folder are never
// followed, nor are symbolic links.
RemovalReport RemoveInstallation(const std::string& folder,
                                 const std::vector<std::string>& programs);

// What the uninstaller tells the player of a removal that left something behind, in lines that
// end with CR LF; empty when nothing stayed.
std::string RemovalNotice(const RemovalReport& report);

enum class RunningPart { kNone, kLauncher, kDownloader, kGame };

// What of the installation runs, so that it cannot be removed: a launcher (one holds the
// launcher's lock, or a process bears the name of one of `programs`, or of the self-update
// helper), else the downloader, else the game (a process named as the game client, or its
// window). The names are those of the running processes.
RunningPart RunningPartOf(const std::vector<std::string>& processNames,
                          const std::vector<std::string>& programs, bool launcherLockHeld,
                          bool gameWindowShown);
// The same for what runs now: `launcherLock` is the launcher's lock, `gameWindowShown` finds the
// game's window.
RunningPart FindRunningPart(const std::vector<std::string>& programs,
                            const std::string& launcherLock,
                            const std::function<bool()>& gameWindowShown);
