#include "kestrel/uninstall/installation.h"

#include <algorithm>
#include <set>

#include "common/container.h"
#include "common/entry_name.h"
#include "common/files.h"
#include "common/ini.h"
#include "common/platform/fs.h"
#include "common/platform/instance.h"
#include "common/platform/process.h"
#include "common/server_names.h"
#include "common/text.h"
#include "kestrel/names.h"
#include "kestrel/options/client_settings.h"
#include "kestrel/updater/updater.h"

namespace {

// The launcher's own files beside its programs: the deployment values, the caches of the server
// configuration and the file list with what was accepted of their signatures, the game's options
// (written by the Options dialog alone), the downloader and its state file.
constexpr const char* kLauncherFiles[] = {kDeploymentFile, kServerListCache,    kFileListCache,
                                          kTrustFile,      kClientSettingsFile, kDownloaderProgram,
                                          "quillon.dat"};
// The launcher's monthly logs ("update<year><month>.txt") and its work folder.
constexpr const char* kLogFolder = "logs";
constexpr const char* kWorkFolder = "update";
constexpr const char* kGameClient = "kirngame.exe";
constexpr const char* kSelfUpdateProcess = kSelfUpdateHelper;

// A relative name with '/' between its parts.
std::string Slashed(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Windows names files without regard to case; so does this list of them.
std::string Key(const std::string& relative) { return ToLowerAscii(Slashed(relative)); }

bool IsLogFile(const std::string& name) {
    const std::string lower = ToLowerAscii(name);
    return lower.rfind("update", 0) == 0 && lower.size() > 10 &&
           lower.compare(lower.size() - 4, 4, ".txt") == 0 && lower.find('/') == std::string::npos;
}

struct Owned {
    std::set<std::string> files;    // keys of relative names
    std::set<std::string> folders;  // keys: those it made, and every folder its files lie in
    std::vector<std::string> fileNames;
    std::vector<std::string> folderNames;

    void AddFile(const std::string& name) {
        if (IsSafeEntryName(name) && files.insert(Key(name)).second) {
            fileNames.push_back(Slashed(name));
            AddParents(Slashed(name));
        }
    }
    void AddFolder(const std::string& name) {
        if (IsSafeEntryName(name, EntryTarget::Folder) && folders.insert(Key(name)).second) {
            folderNames.push_back(Slashed(name));
            AddParents(Slashed(name));
        }
    }
    void AddParents(const std::string& name) {
        for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
             slash = name.rfind('/', slash - 1)) {
            const std::string parent = name.substr(0, slash);
            if (folders.insert(Key(parent)).second) {
                folderNames.push_back(parent);
            }
        }
    }
    // True when the relative name is the installation's.
    bool OwnsFile(const std::string& relative) const {
        const std::string key = Key(relative);
        return files.count(key) != 0 || key.rfind(std::string(kWorkFolder) + "/", 0) == 0 ||
               (key.rfind(std::string(kLogFolder) + "/", 0) == 0 &&
                IsLogFile(key.substr(std::char_traits<char>::length(kLogFolder) + 1)));
    }
};

// The entries of the cached file list: files, and the folders it has the launcher make.
void AddListedEntries(const std::string& folder, Owned& owned) {
    const std::string scratch = platform::MakeScratchFolder("kestrel-uninstall");
    if (scratch.empty()) {
        return;
    }
    const std::string list = scratch + "/" + kFileListIni;
    std::vector<std::string> sections;
    if (UnpackFileWithin(folder + "/" + kFileListCache, list, kMaxListSize) &&
        ReadIniSections(list, sections)) {
        // The first section is the server's configuration.
        for (size_t i = 1; i < sections.size(); ++i) {
            const std::string& name = sections[i];
            const std::string method = ReadIniString(kMethodKey, list, name);
            if (EqualsIgnoringCase(method, kMethodRemove)) {
                continue;  // gone from the game, and removed by the launcher already
            }
            if (EqualsIgnoringCase(method, kMethodExists) &&
                EqualsIgnoringCase(ReadIniString(kTargetKey, list, name), kTargetFolder)) {
                owned.AddFolder(name);
            } else {
                owned.AddFile(name);
            }
        }
    }
    ClearIniCache();
    RemoveFolderTree(scratch);
}

Owned OwnedBy(const std::string& folder, const std::vector<std::string>& programs) {
    Owned owned;
    for (const std::string& name : programs) {
        owned.AddFile(name);
    }
    for (const char* name : kLauncherFiles) {
        owned.AddFile(name);
    }
    // The package that the downloader fetches, as its state file names it.
    const std::string package =
        ReadIniString("SaveFile", folder + "/" + kDownloaderStateFile, kDownloaderStateSection);
    if (!package.empty()) {
        owned.AddFile(package);
    }
    owned.AddFolder(kLogFolder);
    owned.AddFolder(kWorkFolder);
    AddListedEntries(folder, owned);
    return owned;
}

// True when no folder on the way from `folder` to the relative name is a symbolic link, so that
// the name cannot lead out of the folder.
bool WithoutLinks(const std::string& folder, const std::string& relative) {
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
        if (platform::Stat(folder + "/" + relative.substr(0, slash)).isSymlink) {
            return false;
        }
    }
    return true;
}

bool RemoveOwnedFile(const std::string& folder, const std::string& relative) {
    if (!WithoutLinks(folder, relative)) {
        return false;
    }
    const std::string path = folder + "/" + relative;
    const platform::FileStatus status = platform::Stat(path);
    if (!status.exists) {
        return true;
    }
    if (status.isDirectory && !status.isSymlink) {
        return false;  // a folder where a file was listed is not the installation's
    }
    if (!status.isSymlink) {
        (void)ClearReadOnly(path);  // updates leave published files read-only as published
    }
    return platform::RemoveFile(path);
}

// Lists what stays under `relative` (empty: the folder itself): an entry the installation does not
// own at all is named whole (a folder with a '/' after it); a folder that holds owned entries is
// looked into.
void ListRemaining(const std::string& folder, const std::string& relative, const Owned& owned,
                   RemovalReport& report) {
    std::vector<std::string> names;
    if (!platform::ListDirectory(relative.empty() ? folder : folder + "/" + relative, names)) {
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        const platform::FileStatus status = platform::Stat(folder + "/" + child);
        const bool isFolder = status.isDirectory && !status.isSymlink;
        if (isFolder && owned.folders.count(Key(child)) != 0) {
            ListRemaining(folder, child, owned, report);
        } else if (!isFolder && owned.OwnsFile(child)) {
            report.failed.push_back(child);
        } else {
            report.kept.push_back(isFolder ? child + "/" : child);
        }
    }
}

}  // namespace

RemovalReport RemoveInstallation(const std::string& folder,
                                 const std::vector<std::string>& programs) {
    const Owned owned = OwnedBy(folder, programs);
    const platform::FileStatus work = platform::Stat(folder + "/" + kWorkFolder);
    if (work.isDirectory && !work.isSymlink) {
        RemoveFolderTree(folder + "/" + kWorkFolder);
    }
    std::vector<std::string> logs;
    const platform::FileStatus logFolder = platform::Stat(folder + "/" + kLogFolder);
    if (logFolder.isDirectory && !logFolder.isSymlink &&
        platform::ListDirectory(folder + "/" + kLogFolder, logs)) {
        for (const std::string& name : logs) {
            if (IsLogFile(name)) {
                (void)RemoveOwnedFile(folder, std::string(kLogFolder) + "/" + name);
            }
        }
    }
    for (const std::string& name : owned.fileNames) {
        (void)RemoveOwnedFile(folder, name);
    }
    // The deepest first, so that a folder emptied by its sub-folders' removal goes too. Only an
    // empty folder is removed.
    std::vector<std::string> folders = owned.folderNames;
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& name : folders) {
        const platform::FileStatus status = platform::Stat(folder + "/" + name);
        if (status.isDirectory && !status.isSymlink && WithoutLinks(folder, name)) {
            (void)platform::RemoveDirectory(folder + "/" + name);
        }
    }
    RemovalReport report;
    ListRemaining(folder, "", owned, report);
    return report;
}

std::string RemovalNotice(const RemovalReport& report) {
    // Players read Windows names.
    auto shown = [](std::string name) {
        std::replace(name.begin(), name.end(), '/', '\\');
        return name;
    };
    std::string text;
    for (const std::string& name : report.failed) {
        text += "Xóa tập tin [" + shown(name) + "] thất bại.\r\n";
    }
    if (!report.kept.empty()) {
        text += (text.empty() ? "" : "\r\n") +
                std::string("Các tập tin sau không thuộc bản cài đặt nên vẫn được giữ lại:\r\n");
        constexpr size_t kShown = 15;
        for (size_t i = 0; i < report.kept.size() && i < kShown; ++i) {
            text += shown(report.kept[i]) + "\r\n";
        }
        if (report.kept.size() > kShown) {
            text += "... và " + std::to_string(report.kept.size() - kShown) + " mục khác.\r\n";
        }
    }
    return text;
}

RunningPart RunningPartOf(const std::vector<std::string>& processNames,
                          const std::vector<std::string>& programs, bool launcherLockHeld,
                          bool gameWindowShown) {
    auto running = [&](const std::string& program) {
        return std::any_of(processNames.begin(), processNames.end(), [&](const std::string& name) {
            return EqualsIgnoringCase(name, BaseName(program));
        });
    };
    if (launcherLockHeld || running(kSelfUpdateProcess) ||
        std::any_of(programs.begin(), programs.end(), running)) {
        return RunningPart::kLauncher;
    }
    if (running(kDownloaderProgram)) {
        return RunningPart::kDownloader;
    }
    return running(kGameClient) || gameWindowShown ? RunningPart::kGame : RunningPart::kNone;
}

RunningPart FindRunningPart(const std::vector<std::string>& programs,
                            const std::string& launcherLock,
                            const std::function<bool()>& gameWindowShown) {
    bool lockHeld = false;
    {
        const platform::NamedMutex lock(launcherLock);
        lockHeld = lock.AlreadyExists();
    }
    std::vector<platform::RunningProcess> processes;
    (void)platform::ListProcesses(processes);  // an unreadable list finds nothing running
    std::vector<std::string> names;
    for (const platform::RunningProcess& process : processes) {
        names.push_back(process.name);
    }
    return RunningPartOf(names, programs, lockHeld, gameWindowShown && gameWindowShown());
}
