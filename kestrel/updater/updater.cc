// CUpdater's connection and catalogue: it reaches a server of the update host, keeps the server
// configuration and the file list current through their compressed caches, and sorts every listed
// file into the lists of what to fetch. The stages that change files are in stage.cc.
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
#include "common/platform/fs.h"
#include "common/server_names.h"
#include "common/text.h"
#include "kestrel/names.h"
#include "kestrel/updater/in_use.h"
#include "kestrel/updater/session_link.h"
#include "kestrel/updater/signed_files.h"

namespace {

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

void LogWaitingFor(const std::string& name) {
    WriteLog("Wait for file [" + name + "] => In use by another program");
}

std::optional<uint64_t> ParseSizeKey(const std::string& text) {
    // Decimal digits only: a sign, a fraction or anything else is no size, and neither is a
    // number past what a file can hold.
    return ParseDigits(text, 18);
}

void PrepareWorkFolder() {
    std::string folder = kUpdateWorkFolder;
    folder.pop_back();  // the folder itself, not a path below it
    if (platform::Stat(folder).isSymlink) {
        (void)platform::RemoveFile(folder);
    }
    (void)platform::CreateDirectory(folder);
}

CUpdater::CUpdater(IStatusCallback* callback) : m_pCallback(callback), m_host(GetUpdateHost()) {}

CUpdater::CUpdater(const SessionLink& session, IStatusCallback* callback, UpdateHost host)
    : m_pCallback(callback), m_host(std::move(host)), m_session(&session) {}

const std::atomic<int>* CUpdater::StopFlag() const {
    return m_session != nullptr ? &m_session->StopFlag() : nullptr;
}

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
        if (EqualsIgnoringCase(ReadServerConfig(kDateTimeKey, rootIni), stamp) &&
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
            (void)WriteIniString(kServerConfigSection, kDateTimeKey, stamp, rootIni);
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
    if (!EqualsIgnoringCase(ReadServerConfig(kDateTimeKey, listIni), stamp) ||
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
        (void)WriteIniString(kServerConfigSection, kDateTimeKey, stamp, listIni);
        if (!previousTdd.empty()) {
            (void)WriteIniString(kServerConfigSection, "TDD", previousTdd, listIni);
        }
        (void)ClearReadOnly(kFileListCache);
        (void)PackFile(listIni, kFileListCache);  // a stale cache only costs a download
        if (!RememberAccepted(accepted, stamp)) {
            return false;
        }
    }
    m_versionName = ReadServerConfig(kVersionNameKey, listIni);
    m_updateFolder = ReadServerConfig(kUpdateFolderKey, listIni);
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
        auto read = [&](const std::string& key) { return ReadIniString(key, list, name); };
        const std::string wholeUrl = m_serverUrl + m_updateFolder + EntryNameToUrlPath(name);
        // A whole file, with the sizes the list gives for it.
        auto addWhole = [&](UpdateItemList& into, const std::string& dateTime,
                            const std::string& checkSum) {
            UpdateItem* item = AddItem(into, name, wholeUrl, dateTime, checkSum);
            item->fileSize = ParseSizeKey(read(kFileSizeKey));
            item->downloadSize = ParseSizeKey(read(kPackedSizeKey));
            return item;
        };
        const std::string method = read(kMethodKey);
        const bool isFolder = (EqualsIgnoringCase(method, kMethodRemove) ||
                               EqualsIgnoringCase(method, kMethodExists)) &&
                              EqualsIgnoringCase(read(kTargetKey), kTargetFolder);
        // A file list can never reach outside the installation folder, nor a device.
        if (!IsSafeEntryName(name, isFolder ? EntryTarget::Folder : EntryTarget::File)) {
            WriteLog("Check file [" + name + "] => Failed");
            return false;
        }
        if (EqualsIgnoringCase(method, kMethodRemove)) {
            const std::string target = read(kTargetKey);
            if (EqualsIgnoringCase(target, kTargetFile)) {
                if (!platform::Stat(name).isSymlink) {
                    (void)ClearReadOnly(name);  // a link goes itself; its target stays as it is
                }
                // A deletion that fails is not reported beyond this line; one that fails because
                // another program holds the file is tried again for a moment first.
                (void)RetryWhileInUse([&] { return platform::RemoveFile(name); }, StopFlag(),
                                      [&] { LogWaitingFor(name); });
                WriteLog("Check file [" + name + "] => Remove file");
            } else if (EqualsIgnoringCase(target, kTargetFolder)) {
                RemoveFolderTree(name);
                WriteLog("Check folder [" + name + "] => Remove folder");
            }
            continue;
        }
        if (EqualsIgnoringCase(method, kMethodExists)) {
            if (platform::Exists(name)) {
                continue;
            }
            const std::string target = read(kTargetKey);
            if (EqualsIgnoringCase(target, kTargetFolder)) {
                CreateFolderPath(name);
                WriteLog("Check folder [" + name + "] => Exists folder");
            } else if (EqualsIgnoringCase(target, kTargetFile)) {
                addWhole(m_updateList, "", read(kCheckSumKey));
                WriteLog("Check file [" + name + "] => Exists file");
            }
            continue;
        }
        const std::string dateTime = read(kDateTimeKey);
        if (!platform::Exists(name)) {
            addWhole(m_updateList, dateTime, read(kCheckSumKey));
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
        const std::string checkSum = read(kCheckSumKey);
        if (!digest.empty() && EqualsIgnoringCase(checkSum, digest)) {
            (void)SetFileTimeText(dateTime, name);
            WriteLog("Check file [" + name + "] => Same file");
            continue;
        }
        if (EqualsIgnoringCase(method, kMethodSelfUpdate)) {
            // The helper installs a self-update file under its base name in the installation
            // folder, so one in a sub-folder would never become current and the launcher would
            // restart without end.
            if (name.find_first_of("\\/") != std::string::npos) {
                WriteLog("Check file [" + name + "] => Failed");
                return false;
            }
            addWhole(m_selfUpdateList, dateTime, checkSum);
            WriteLog("Check file [" + name + "] => SelfUpdate file");
        } else if (EqualsIgnoringCase(method, kMethodUpdate)) {
            addWhole(m_updateList, dateTime, checkSum);
            WriteLog("Check file [" + name + "] => Update file");
        } else if (EqualsIgnoringCase(method, kMethodPatch)) {
            const std::string patchFolder = digest.empty() ? "" : read(digest);
            const std::optional<uint64_t> patchSize =
                patchFolder.empty() ? std::nullopt
                                    : ParseSizeKey(read(digest + kPatchSizeKeySuffix));
            const std::optional<uint64_t> wholeSize = ParseSizeKey(read(kPackedSizeKey));
            if (patchFolder.empty()) {
                addWhole(m_updateList, dateTime, checkSum);
                WriteLog("Check file [" + name + "] => Update file");
            } else if (patchSize && wholeSize && *patchSize > *wholeSize) {
                // A patch that costs more than the whole file is not worth its rebuild.
                addWhole(m_updateList, dateTime, checkSum);
                WriteLog("Check file [" + name + "] => Update file: the patch is larger");
            } else {
                UpdateItem* item =
                    AddItem(m_patchList, name, m_serverUrl + patchFolder + EntryNameToUrlPath(name),
                            dateTime, checkSum);
                item->fileSize = ParseSizeKey(read(kFileSizeKey));
                item->downloadSize = patchSize;
                item->wholeUrl = wholeUrl;
                WriteLog("Check file [" + name + "] => Patch file");
            }
        }
    }
    return true;
}
