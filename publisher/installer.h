// A player's installer: one setup.exe that installs the Windows launcher of a game for the current
// user, without elevation, into a folder the player owns (by default under the local application
// data), with deploy.ini, Start-menu and desktop shortcuts and an uninstall entry under the
// user's own key, and then starts the launcher, which brings the game itself. Its uninstaller
// removes only what the installation owns. makensis builds it from a script written here.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct InstallerDescription {
    std::string name;       // the game's name as players see it; also the shortcuts' file name
    std::string folder;     // the installation folder's name under the local application data
    std::string version;    // shown in the uninstall entry
    std::string publisher;  // shown in the uninstall entry and at the foot of every page
    std::string icon;       // a Windows icon (.ico): the installer's, its shortcuts', its entry's
    std::string launcher;   // the launcher program that players start
    std::string helper;     // kestrel-uninstall.exe, which the installer and the uninstaller run
    // The launcher's deployment values, written into deploy.ini in this order (UpdateHost first).
    std::vector<std::pair<std::string, std::string>> deployment;
};

// Reads an installer description: its [Installer] section (Name, Folder, Version, Publisher,
// Icon, Programs, Launcher, UninstallHelper) and its [Deployment] section, deploy.ini's keys.
// Relative paths are taken from the description's folder; the launcher and the helper from the
// Programs folder (the unpacked Windows archive), the helper from its bin folder when it is
// there. A PublicKey may also name a public key file. False with `error` set when it cannot be
// read.
bool LoadInstallerDescription(const std::string& path, InstallerDescription& description,
                              std::string& error);

// The reason `name` cannot name a Windows file (a character Windows keeps out of file names, a
// control character, a dot or a blank at its end, a device name such as CON); empty when it can.
std::string WindowsFileNameProblem(const std::string& name);

// The makensis program: the one the MAKENSIS environment value names, or else the one found along
// PATH; empty when there is none.
std::string FindMakensis();

// Checks the description, then writes the installer to `output` with the makensis program at
// `makensis`. On any problem `error` says what, and nothing is written.
bool BuildInstaller(const InstallerDescription& description, const std::string& output,
                    const std::string& makensis, std::string& error);
