#include "kestrel/updater/updater.h"

#include <cctype>
#include <string>
#include <vector>

#include "common/container.h"
#include "common/deployment.h"
#include "common/entry_name.h"
#include "common/files.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/log.h"
#include "common/md5.h"
#include "common/platform/clock.h"
#include "common/platform/fs.h"
#include "common/platform/spawn.h"
#include "common/process.h"
#include "common/resource.h"
#include "common/server_names.h"
#include "common/text.h"
#include "kestrel/texts.h"
#include "kestrel/updater/session_view.h"
#include "kestrel/updater/signed_files.h"
#include "patch/apply.h"

namespace {

constexpr const char* kServerListCache = "kestrel.sls";
constexpr const char* kFileListCache = "kestrel.fls";
constexpr const char* kCommandLineMarker = "BremGameAU";
// Parsed, and with an item for every entry, a list of kMaxListSize keeps a session well under
// 512 MiB whatever it holds.
constexpr DownloadLimits kProbeLimits{kMaxProbeSize, kSmallRequestTime};
constexpr DownloadLimits kServerConfigLimits{kMaxListContainerSize, kSmallRequestTime};
constexpr DownloadLimits kFileListLimits{kMaxListContainerSize, kFileListRequestTime};

// Unpacks a local cache; a cache that does not unpack within the bound is removed, so that a bad
// copy is never tried again.
void UnpackCache(const char* cache, const std::string& destination) {
    if (!UnpackFileWithin(cache, destination, kMaxListSize)) {
        (void)platform::RemoveFile(cache);  // a damaged or missing cache only misses
    }
}

std::string ReadServerConfig(const std::string& key, const std::string& file) {
    return ReadIniString(key, file, kServerConfigSection);
}

}  // namespace

void PrepareWorkFolder() {
    std::string folder = kUpdateWorkFolder;
    folder.pop_back();  // the folder itself, not a path below it
    if (platform::Stat(folder).isSymlink) {
        (void)platform::RemoveFile(folder);
    }
    (void)platform::CreateDirectory(folder);
}

CUpdater::CUpdater(IStatusCallback* callback) : CUpdater(callback, GetUpdateHost()) {}

CUpdater::CUpdater(IStatusCallback* callback, UpdateHost host)
    : m_pCallback(callback), m_host(std::move(host)) {}

CUpdater::~CUpdater() {
    m_selfUpdateList.clear();
    m_updateList.clear();
    m_patchList.clear();
}

std::string CUpdater::ListedName(const UpdateItem& item) const {
    if (item.localPath.compare(0, m_workFolder.size(), m_workFolder) == 0) {
        return item.localPath.substr(m_workFolder.size());
    }
    return item.localPath;
}

UpdateItem* CUpdater::AddItem(UpdateItemList& list, const std::string& name, const std::string& url,
                              const std::string& dateTime, const std::string& checkSum) {
    auto item = std::make_unique<UpdateItem>();
    item->callback = m_pCallback;
    item->localPath = m_workFolder + name;
    item->url = url;
    item->dateTime = dateTime;
    item->checkSum = checkSum;
    list.push_back(std::move(item));
    return list.back().get();
}

bool CUpdater::ConnectServer() {
    std::vector<std::string> addresses;
    ResolveHostAddresses(m_host, addresses);
    if (addresses.empty()) {
        return false;
    }
    const std::string rootIni = m_workFolder + kServerConfigIni;
    UpdateItem item;
    item.localPath = m_workFolder + kProbeFile;
    bool connected = false;
    for (const std::string& address : addresses) {
        item.localPath = m_workFolder + kProbeFile;
        item.url = "http://" + address + "/" + kProbeFile;
        if (!DownloadItem(item, m_host.header, kProbeLimits)) {
            continue;
        }
        m_serverUrl = "http://" + address + "/";
        const std::string stamp =
            GetLastModifiedStamp(m_serverUrl + kServerConfigFile, m_host.header);
        if (stamp.empty()) {
            continue;
        }
        UnpackCache(kServerListCache, rootIni);
        if (EqualsIgnoringCase(ReadServerConfig("DateTime", rootIni), stamp) &&
            IsCachedCopyTrusted(PublishedRole::ServerConfig, stamp)) {
            connected = true;
            break;
        }
        item.localPath = m_workFolder + kServerConfigFile;
        item.url = m_serverUrl + kServerConfigFile;
        AcceptedSignature accepted;
        if (DownloadItem(item, m_host.header, kServerConfigLimits) &&
            CheckPublishedFile(PublishedRole::ServerConfig, item.localPath, item.url, m_host.header,
                               accepted) &&
            UnpackFileWithin(item.localPath, rootIni, kMaxListSize)) {
            (void)WriteIniString(kServerConfigSection, "DateTime", stamp, rootIni);
            (void)ClearReadOnly(kServerListCache);
            (void)PackFile(rootIni, kServerListCache);  // a stale cache only costs a download
            if (!RememberAccepted(accepted, stamp)) {
                continue;
            }
            connected = true;
            break;
        }
    }
    if (!connected) {
        return false;
    }
    m_gameFolder = ReadServerConfig(kGameFolderKey, rootIni);
    m_serverUrl += m_gameFolder;
    return true;
}

bool CUpdater::IsCommandLineServer(const std::string& commandLine) {
    if (commandLine.compare(0, 7, "http://") != 0) {
        return false;
    }
    const size_t marker = commandLine.find(kCommandLineMarker);
    // The marker's position counts in UTF-16 units, as the command line's characters do.
    return marker != std::string::npos && Utf16Length(commandLine.substr(0, marker)) >= 9;
}

CUpdater::CommandLineResult CUpdater::ConnectCommandLineServer(const std::string& commandLine) {
    UpdateItem item;
    item.localPath = m_workFolder + kServerConfigFile;
    item.url = commandLine + kServerConfigFile;
    AcceptedSignature accepted;
    if (!DownloadItem(item, "", kServerConfigLimits) ||
        !CheckPublishedFile(PublishedRole::ServerConfig, item.localPath, item.url, "", accepted)) {
        WriteLog("Connect to patch server [" + commandLine + "] => Failed");
        return CommandLineResult::DownloadFailed;
    }
    WriteLog("Connect to patch server [" + commandLine + "] => Success");
    const std::string rootIni = m_workFolder + kServerConfigIni;
    if (!UnpackFileWithin(item.localPath, rootIni, kMaxListSize)) {
        WriteLog("Unpack server list [bremkit.sls] => Failed");
        return CommandLineResult::UnpackFailed;
    }
    if (!RememberAccepted(accepted, "")) {  // this mode keeps no cached copy
        return CommandLineResult::DownloadFailed;
    }
    m_serverUrl = commandLine + ReadServerConfig(kGameFolderKey, rootIni);
    return CommandLineResult::Connected;
}

bool CUpdater::GetDescription() {
    const std::string stamp = GetLastModifiedStamp(m_serverUrl + m_fileListEnc, m_host.header);
    if (stamp.empty()) {
        return false;
    }
    const std::string listIni = m_workFolder + m_fileListIni;
    UnpackCache(kFileListCache, listIni);
    if (!EqualsIgnoringCase(ReadServerConfig("DateTime", listIni), stamp) ||
        !IsCachedCopyTrusted(PublishedRole::FileList, stamp)) {
        UpdateItem item;
        item.localPath = m_workFolder + m_fileListEnc;
        item.url = m_serverUrl + m_fileListEnc;
        const std::string previousTdd = ReadServerConfig("TDD", listIni);
        AcceptedSignature accepted;
        if (!DownloadItem(item, m_host.header, kFileListLimits) ||
            !CheckPublishedFile(PublishedRole::FileList, item.localPath, item.url, m_host.header,
                                accepted) ||
            !UnpackFileWithin(item.localPath, listIni, kMaxListSize)) {
            return false;
        }
        (void)WriteIniString(kServerConfigSection, "DateTime", stamp, listIni);
        if (!previousTdd.empty()) {
            (void)WriteIniString(kServerConfigSection, "TDD", previousTdd, listIni);
        }
        (void)ClearReadOnly(kFileListCache);
        (void)PackFile(listIni, kFileListCache);  // a stale cache only costs a download
        if (!RememberAccepted(accepted, stamp)) {
            return false;
        }
    }
    m_versionName = ReadServerConfig("VersionName", listIni);
    m_updateFolder = ReadServerConfig("UpdateFolder", listIni);
    return true;
}

bool CUpdater::CheckFileList() {
    const std::string list = m_workFolder + m_fileListIni;
    std::vector<std::string> sections;
    if (!ReadIniSections(list, sections)) {
        return false;
    }
    for (size_t i = 1; i < sections.size(); ++i) {
        const std::string& name = sections[i];
        auto read = [&](const char* key) { return ReadIniString(key, list, name); };
        const std::string method = read("Method");
        const bool isFolder =
            (EqualsIgnoringCase(method, "Remove") || EqualsIgnoringCase(method, "Exists")) &&
            EqualsIgnoringCase(read("Target"), "Folder");
        // A file list can never reach outside the installation folder, nor a device.
        if (!IsSafeEntryName(name, isFolder ? EntryTarget::Folder : EntryTarget::File)) {
            WriteLog("Check file [" + name + "] => Failed");
            return false;
        }
        if (EqualsIgnoringCase(method, "Remove")) {
            const std::string target = read("Target");
            if (EqualsIgnoringCase(target, "File")) {
                if (!platform::Stat(name).isSymlink) {
                    (void)ClearReadOnly(name);  // a link goes itself; its target stays as it is
                }
                (void)platform::RemoveFile(name);
                WriteLog("Check file [" + name + "] => Remove file");
            } else if (EqualsIgnoringCase(target, "Folder")) {
                RemoveFolderTree(name);
                WriteLog("Check folder [" + name + "] => Remove folder");
            }
            continue;
        }
        if (EqualsIgnoringCase(method, "Exists")) {
            if (platform::Exists(name)) {
                continue;
            }
            const std::string target = read("Target");
            if (EqualsIgnoringCase(target, "Folder")) {
                CreateFolderPath(name);
                WriteLog("Check folder [" + name + "] => Exists folder");
            } else if (EqualsIgnoringCase(target, "File")) {
                AddItem(m_updateList, name, m_serverUrl + m_updateFolder + EntryNameToUrlPath(name),
                        "", read("CheckSum"));
                WriteLog("Check file [" + name + "] => Exists file");
            }
            continue;
        }
        const std::string dateTime = read("DateTime");
        if (!platform::Exists(name)) {
            AddItem(m_updateList, name, m_serverUrl + m_updateFolder + EntryNameToUrlPath(name),
                    dateTime, read("CheckSum"));
            WriteLog("Check file [" + name + "] => New file");
            continue;
        }
        if (m_pCallback != nullptr && !m_pCallback->OnCheckFile(name)) {
            return false;
        }
        if (!dateTime.empty() && IsSameFileTime(GetFileTimeText(name), dateTime)) {
            WriteLog("Check file [" + name + "] => Same time");
            continue;
        }
        const std::string digest = MD5File(name);
        // A file that opens but cannot be read to its end (a bad block, say) has no known
        // content: it is fetched again like a changed file. One that cannot be opened fails.
        if (digest.empty() && !platform::File::OpenRead(name).IsOpen()) {
            WriteLog("Check file [" + name + "] => Failed");
            return false;
        }
        const std::string checkSum = read("CheckSum");
        if (!digest.empty() && EqualsIgnoringCase(checkSum, digest)) {
            (void)SetFileTimeText(dateTime, name);
            WriteLog("Check file [" + name + "] => Same file");
            continue;
        }
        if (EqualsIgnoringCase(method, "SelfUpdate")) {
            // The helper installs a self-update file under its base name in the installation
            // folder, so one in a sub-folder would never become current and the launcher would
            // restart without end.
            if (name.find_first_of("\\/") != std::string::npos) {
                WriteLog("Check file [" + name + "] => Failed");
                return false;
            }
            AddItem(m_selfUpdateList, name, m_serverUrl + m_updateFolder + EntryNameToUrlPath(name),
                    dateTime, checkSum);
            WriteLog("Check file [" + name + "] => SelfUpdate file");
        } else if (EqualsIgnoringCase(method, "Update")) {
            AddItem(m_updateList, name, m_serverUrl + m_updateFolder + EntryNameToUrlPath(name),
                    dateTime, checkSum);
            WriteLog("Check file [" + name + "] => Update file");
        } else if (EqualsIgnoringCase(method, "Patch")) {
            const std::string patchFolder = digest.empty() ? "" : read(digest.c_str());
            if (!patchFolder.empty()) {
                AddItem(m_patchList, name, m_serverUrl + patchFolder + EntryNameToUrlPath(name),
                        dateTime, checkSum);
                WriteLog("Check file [" + name + "] => Patch file");
            } else {
                AddItem(m_updateList, name, m_serverUrl + m_updateFolder + EntryNameToUrlPath(name),
                        dateTime, checkSum);
                WriteLog("Check file [" + name + "] => Update file");
            }
        }
    }
    return true;
}

// The stages that change files: download and apply, and the self-update branch.

namespace {

// The helper program carried by the launcher, written out for a self-update.
constexpr const char* kHelperResourceType = "DATA";
constexpr int kHelperResourceId = 185;

std::string FolderPart(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

uint32_t TickSeconds() { return platform::TickCount() / 1000; }

bool WriteSmallFile(const std::string& path, const std::string& text) {
    platform::File file = platform::File::Create(path);
    return file.IsOpen() && file.WriteAll(text.data(), text.size()) && file.Close();
}

// Makes the target writable and creates its folders, as every way of putting a file in place
// needs.
void PrepareTarget(const std::string& target) {
    (void)ClearReadOnly(target);
    const std::string folder = FolderPart(target);
    if (!folder.empty()) {
        CreateFolderPath(folder);
    }
}

// The first half of applying an update item: its content unpacked, checked and lying ready
// beside the target, which is not touched yet.
bool UnpackBesideTarget(const UpdateItem& item, const std::string& target) {
    PrepareTarget(target);
    return UnpackFilePending(item.localPath, target, item.checkSum);
}

// The second half: the ready content takes the target's place and gets the listed time (an
// empty time leaves it as it is).
bool PlaceUnpacked(const UpdateItem& item, const std::string& target) {
    if (!platform::PlacePending(target)) {
        platform::DiscardPending(target);
        return false;
    }
    if (!item.dateTime.empty()) {
        (void)SetFileTimeText(item.dateTime, target);
    }
    return true;
}

}  // namespace

bool CUpdater::ApplyItem(UpdateItem& item, ApplyMode mode) {
    const std::string target = ListedName(item);
    if (mode == ApplyMode::Unpack) {
        return UnpackBesideTarget(item, target) && PlaceUnpacked(item, target);
    }
    PrepareTarget(target);
    const bool ok = platform::MoveReplace(item.localPath, target);
    if (ok && !item.dateTime.empty()) {
        (void)SetFileTimeText(item.dateTime, target);
    }
    return ok;
}

bool CUpdater::RebuildPatch(UpdateItem& item) {
    const std::string patch = item.localPath + ".pch";
    if (!UnpackFile(item.localPath, patch)) {
        item.result = 0;
        return false;
    }
    const std::string target = ListedName(item);
    item.result = ApplyPatchFile(target, patch, item.localPath) ? 1 : 0;
    if (item.result == 0) {
        // A patch that writes without end stops at the free-space reserve; what it wrote goes.
        (void)platform::RemoveFile(item.localPath);
    }
    // A rebuild that does not give the published content must never be put in place.
    if (item.result == 1 && !item.checkSum.empty() &&
        !EqualsIgnoringCase(MD5File(item.localPath), item.checkSum)) {
        item.result = 0;
    }
    return item.result == 1;
}

CUpdater::StageResult CUpdater::RunDownloadAndApply(ISessionView& view,
                                                    const std::atomic<int>& stopRequested) {
    StageResult stage;
    stage.startTime = TickSeconds();
    const unsigned updates = static_cast<unsigned>(m_updateList.size());
    const unsigned patches = static_cast<unsigned>(m_patchList.size());
    view.SetRange(ProgressBar::Overall, updates + patches + 4);
    view.SetStep(ProgressBar::Overall, 1);

    auto stopped = [&] {
        if (stopRequested.load() != 0) {
            stage.stopped = true;
            return true;
        }
        return false;
    };
    auto download = [&](UpdateItemList& list, const char* kind) {
        for (auto& item : list) {
            if (stopped()) {
                return false;
            }
            const std::string name = ListedName(*item);
            view.SetLine(StatusLine::First, kestrel_texts::Downloading(name));
            if (DownloadItem(*item, m_host.header)) {
                WriteLog(std::string("Download ") + kind + " file [" + name + "] => Success");
                stage.bytes += QueryFileSize(item->localPath);
            } else {
                WriteLog(std::string("Download ") + kind + " file [" + name + "] => Failed");
                stage.success = false;
            }
            view.StepIt(ProgressBar::Overall);
        }
        return true;
    };
    if (!download(m_updateList, "update") || !download(m_patchList, "patch")) {
        return stage;
    }
    stage.endTime = TickSeconds();
    view.SetLine(StatusLine::First, kestrel_texts::kWaitHint);

    if (patches > 0) {
        view.SetRange(ProgressBar::Current, patches);
        view.SetPosition(ProgressBar::Current, 0);
        view.SetStep(ProgressBar::Current, 1);
    }
    for (auto& item : m_patchList) {
        if (stopped()) {
            return stage;
        }
        if (item->result == 1) {
            const std::string name = ListedName(*item);
            view.SetLine(StatusLine::First, kestrel_texts::Upgrading(name));
            if (RebuildPatch(*item)) {
                WriteLog("Rebuild patch file [" + name + "] => Success");
            } else {
                WriteLog("Rebuild patch file [" + name + "] => Failed");
                stage.success = false;
            }
        }
        view.StepIt(ProgressBar::Current);
    }
    if (patches > 0) {
        view.StepIt(ProgressBar::Overall);
    }

    view.SetRange(ProgressBar::Current, updates + patches);
    view.SetPosition(ProgressBar::Current, 0);
    view.SetStep(ProgressBar::Current, 1);
    auto logApply = [&](const char* kind, const std::string& name, bool ok) {
        WriteLog(std::string("Apply ") + kind + " file [" + name + "] => " +
                 (ok ? "Success" : "Failed"));
        if (!ok) {
            stage.success = false;
        }
    };

    // Whole files are unpacked beside their targets first. Then all of them and the rebuilt
    // patches are flushed to the disk, before any of them takes its place: after a power cut no
    // file carries its listed time without all of its content, which the time check would never
    // look at again. Only these files are flushed, not whatever else the system has to write.
    std::vector<bool> unpacked(m_updateList.size(), false);
    for (size_t i = 0; i < m_updateList.size(); ++i) {
        UpdateItem& item = *m_updateList[i];
        if (stopped()) {
            for (size_t j = 0; j < i; ++j) {
                if (unpacked[j]) {
                    platform::DiscardPending(ListedName(*m_updateList[j]));
                }
            }
            return stage;
        }
        if (item.result == 1) {
            const std::string name = ListedName(item);
            view.SetLine(StatusLine::First, kestrel_texts::Updating(name));
            unpacked[i] = UnpackBesideTarget(item, name);
            if (unpacked[i]) {
                // The container has served; removed now, its pages need never reach the disk
                // (the work folder goes at the end of the session anyway).
                (void)platform::RemoveFile(item.localPath);
            }
        }
        view.StepIt(ProgressBar::Current);
    }
    // A failed flush is no reason to keep the update from the player; it only loses the
    // guarantee, as a system without the call would.
    for (size_t i = 0; i < m_updateList.size(); ++i) {
        if (unpacked[i]) {
            (void)platform::SyncPending(ListedName(*m_updateList[i]));
        }
    }
    for (const auto& item : m_patchList) {
        if (item->result == 1) {
            (void)platform::SyncFile(item->localPath);
        }
    }
    for (size_t i = 0; i < m_updateList.size(); ++i) {
        UpdateItem& item = *m_updateList[i];
        if (item.result == 1) {
            const std::string name = ListedName(item);
            logApply("update", name, unpacked[i] && PlaceUnpacked(item, name));
        }
    }
    for (auto& item : m_patchList) {
        if (stopped()) {
            return stage;
        }
        if (item->result == 1) {
            const std::string name = ListedName(*item);
            view.SetLine(StatusLine::First, kestrel_texts::Updating(name));
            logApply("patch", name, ApplyItem(*item, ApplyMode::Move));
        }
        view.StepIt(ProgressBar::Current);
    }
    return stage;
}

int CUpdater::RunSelfUpdateBranch(ISessionView& view, const std::atomic<int>& stopRequested) {
    constexpr int kRestart = 16;
    constexpr int kFailed = 17;
    const std::string failedHint = kestrel_texts::kUpgradeFailedHint;
    auto fail = [&](const std::string& line, const std::string& log) {
        view.SetLine(StatusLine::First, line);
        view.SetLine(StatusLine::Second, failedHint);
        WriteLog(log);
        return kFailed;
    };
    // What this self-update hands to the helper. The work folder outlives a restart, so a
    // launcher that the helper restarted finds there what it was given: asked for the very same
    // self-update again, the swap did not make it current, and restarting would only loop.
    const std::string handedOver = m_workFolder + kSelfUpdateRecord;
    std::string record;
    for (const auto& item : m_selfUpdateList) {
        record += ListedName(*item) + "=" + item->checkSum + "\n";
    }
    if (std::string handed; ReadWholeFile(handedOver, handed, record.size()) && handed == record) {
        return fail(kestrel_texts::RunFailed(kSelfUpdateHelper),
                    "Execute selfupdate file [engine.dat] => Failed");
    }
    std::vector<std::string> files;
    for (auto& item : m_selfUpdateList) {
        if (stopRequested.load() != 0) {
            return kFailed;
        }
        const std::string name = ListedName(*item);
        view.SetLine(StatusLine::First, kestrel_texts::Downloading(name));
        if (!DownloadItem(*item, m_host.header)) {
            return fail(kestrel_texts::DownloadFailed(name),
                        "Download selfupdate file [" + name + "] => Failed");
        }
        const std::string unpacked = item->localPath + ".enc";
        if (!UnpackFileChecked(item->localPath, unpacked, item->checkSum)) {
            return fail(kestrel_texts::FileDamaged(name),
                        "Unpack selfupdate file [" + name + "] => Failed");
        }
        if (!platform::MoveReplace(unpacked, item->localPath)) {
            return fail(kestrel_texts::RenameFailed(name),
                        "Rename selfupdate file [" + name + "] => Failed");
        }
        files.push_back(item->localPath);
        view.StepIt(ProgressBar::Overall);
        (void)SetFileTimeText(item->dateTime, item->localPath);
        WriteLog("Download selfupdate file [" + name + "] => Success");
    }
    if (!ExtractResourceToFile(kHelperResourceType, kHelperResourceId,
                               m_workFolder + kSelfUpdateHelper)) {
        return fail(kestrel_texts::CreateFailed(kSelfUpdateHelper),
                    "Extract selfupdate file [engine.dat] => Failed");
    }
    // The helper moves these files into place after the launcher has quit: they are durable
    // before that.
    for (const std::string& file : files) {
        (void)platform::SyncFile(file);
    }
    if (!WriteSmallFile(handedOver, record) || !RunSelfUpdate(files)) {
        return fail(kestrel_texts::RunFailed(kSelfUpdateHelper),
                    "Execute selfupdate file [engine.dat] => Failed");
    }
    return kRestart;
}

bool CUpdater::RunSelfUpdate(const std::vector<std::string>& files) {
    // The helper outlives the launcher, which quits at once; it is started by its exact path
    // with the new files' paths as its arguments, never through a shell.
    const std::string helper = m_workFolder + kSelfUpdateHelper;
    std::vector<std::string> arguments{helper};
    arguments.insert(arguments.end(), files.begin(), files.end());
    return platform::StartDetached(platform::NativePath(helper), arguments);
}
