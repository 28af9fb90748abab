#include "kestrel/predownload/predownload.h"

#include <cctype>
#include <string_view>

#include "common/container.h"
#include "common/deployment.h"
#include "common/downloader_state.h"
#include "common/files.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/log.h"
#include "common/machine.h"
#include "common/md5.h"
#include "common/platform/clock.h"
#include "common/platform/fs.h"
#include "common/platform/registry.h"
#include "common/process.h"
#include "common/server_names.h"
#include "common/text.h"
#include "kestrel/names.h"
#include "kestrel/texts.h"
#include "kestrel/updater/session_link.h"
#include "kestrel/updater/signed_files.h"
#include "kestrel/updater/updater.h"

namespace {

const std::string kFileList = std::string(kUpdateWorkFolder) + kFileListIni;

std::string ReadFileList(const char* key) {
    return ReadIniString(key, kFileList, kServerConfigSection);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A GMT date-time record as a file time (100-ns units since 1601).
uint64_t ToFileTime(const DateTimeRecord& t) {
    const int64_t days = DaysFromCivil(t.year, t.month, t.day);
    const int64_t seconds =
        platform::kEpochDifference + days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return static_cast<uint64_t>(seconds * platform::kTicksPerSecond) + t.milliseconds * 10000ULL;
}

// Starts a program of the installation folder by its exact path, with no shell.
int RunLocalProgram(const std::string& name, const std::vector<std::string>& args, bool wait) {
    (void)platform::MakeExecutable(name);
    RunOptions options;
    options.wait = wait;
    options.newSession = !wait;  // a background downloader outlives the launcher's terminal
    return RunProgram("./" + name, args, options);
}

void Lines(ISessionView& view, const std::string& first, const std::string& second) {
    view.SetLine(StatusLine::First, first);
    view.SetLine(StatusLine::Second, second);
}

}  // namespace

std::string PackageNameFromAddress(const std::string& address) {
    const size_t slash = address.rfind('/');
    const std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
    // A NUL byte would end the name as the system reads it ("..", NUL, ... is the folder above).
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("\\/\0", 3)) != std::string::npos ||
        (name.size() >= 2 && name[1] == ':')) {
        return {};
    }
    return name;
}

int FetchDownloader(const PredownloadContext& context) {
    const std::string& address = context.serverAddress;
    std::string base;
    if (address.size() > 7) {
        const size_t slash = address.find('/', 7);
        if (slash != std::string::npos) {
            base = address.substr(0, slash + 1);
        }
    }
    if (base.empty()) {
        return 0;  // no server to ask (a session on a command-line server has no address)
    }
    const std::string url = base + kDownloaderServerPath;
    DateTimeRecord record;
    if (!QueryLastModified(context.host, url, record)) {
        return 0;
    }
    const std::string serverStamp = FormatFileTimeText(ToFileTime(record));
    if (IsSameFileTime(GetFileTimeText(kDownloaderProgram), serverStamp) &&
        IsCachedCopyTrusted(PublishedRole::Downloader, serverStamp)) {
        return 1;
    }
    UpdateItem item;
    item.localPath = kDownloaderContainer;
    item.url = url;
    AcceptedSignature accepted;
    const bool ok = DownloadItem(item, context.host) &&
                    CheckPublishedFile(PublishedRole::Downloader, kDownloaderContainer, url,
                                       context.host, accepted) &&
                    UnpackFile(kDownloaderContainer, kDownloaderProgram);
    (void)platform::RemoveFile(kDownloaderContainer);
    if (!ok) {
        return 0;
    }
    if (!RememberAccepted(accepted, serverStamp)) {
        return 0;
    }
    (void)SetFileTimeText(serverStamp, kDownloaderProgram);
    (void)platform::MakeExecutable(kDownloaderProgram);
    return 1;
}

void StartPredownload(const PredownloadContext& context) {
    if (!EqualsIgnoringCase(ReadFileList("NeedManual"), "1")) {
        return;
    }
    if (FetchDownloader(context) == 1) {
        (void)RunLocalProgram(kDownloaderProgram, {"hide"}, false);
    }
}

int ApplyPredownloadedPatch(const PredownloadContext& context) {
    if (!EqualsIgnoringCase(ReadFileList("NeedManual"), "0") || context.commandLine.size() >= 8) {
        return 0;
    }
    const std::string name = PackageNameFromAddress(ReadState(kStateAddress));
    if (name.empty() || !platform::Exists(name)) {
        return 0;
    }
    if (!EqualsIgnoringCase(ReadFileList("ManualPatchName"), name)) {
        (void)KillDownloaderProcesses(kDownloaderProgram);
        if (platform::IsDirectory(name)) {
            RemoveFolderTree(name);
        } else {
            (void)platform::RemoveFile(name);
        }
        for (const char* suffix : {".torrent", ".dhtstate", ".resume"}) {
            (void)platform::RemoveFile(name + suffix);
        }
        (void)platform::RemoveFile(kStateFile);
        return 0;
    }
    // A package that cannot be started (no runner for a Windows program, a folder mounted
    // without execution) stays with its state file, and the session goes on file by file.
    auto runPackage = [&](const char* logLine) -> int {
        Lines(context.session.View(), kestrel_texts::kStartingPackage, kestrel_texts::kWaitHint);
        if (RunLocalProgram(name, {}, true) == 0) {  // its exit status is not examined
            WriteLog("Start Tessel [" + name + "] => Failed");
            return 0;
        }
        if (logLine != nullptr) {
            WriteLog(logLine);
        }
        (void)platform::RemoveFile(name);
        (void)platform::RemoveFile(kStateFile);
        return UPDATE_RESULT_RESTART;
    };
    if (ReadStateInt(kStateCompleted) == 1) {
        if (IsStampCurrent(GetFileTimeText(name), ReadState(kStateDateTime))) {
            return runPackage("Patch was downloaded completely => Start Tessel");
        }
        // Changed after it was verified: nothing of it can be trusted.
        (void)platform::RemoveFile(name);
        (void)platform::RemoveFile(kDownloaderProgram);
        (void)platform::RemoveFile(kStateFile);
        return 0;
    }
    WriteLog("Patch was not downloaded completely => Continue download");
    Lines(context.session.View(), kestrel_texts::DownloadingPackage(context.newestVersion),
          kestrel_texts::kWaitForDownloaderHint);
    (void)WriteState(kStateLimitRate, "0");
    (void)KillDownloaderProcesses(kDownloaderProgram);
    if (FetchDownloader(context) == 1) {
        if (RunLocalProgram(kDownloaderProgram, {}, true) == 0) {
            WriteLog(std::string("Start Quillon [") + kDownloaderProgram + "] => Failed");
            return 0;  // what it had downloaded stays for the next try
        }
        if (ReadStateInt(kStateCompleted) == 1) {
            return runPackage(nullptr);
        }
    }
    (void)platform::RemoveFile(name);
    (void)platform::RemoveFile(kStateFile);
    return 0;
}

void RegisterInstallPath(const std::string& executablePath) {
    const std::string key = std::string("SOFTWARE\\Corvane\\Launcher\\") + kGameAlias;
    for (const auto root :
         {platform::RegistryRoot::CurrentUser, platform::RegistryRoot::LocalMachine}) {
        if (!platform::RegistryOpenKey(root, key)) {
            continue;
        }
        platform::RegistryValue stored;
        if (!platform::RegistryRead(root, key, "Path", stored) ||
            !EqualsIgnoringCase(stored.data, executablePath)) {
            (void)platform::RegistryWrite(root, key, "Path",
                                          {platform::kRegMultiString, executablePath});
        }
    }
}

std::string UsageReportUrl(const std::string& outcome, uint32_t seconds, uint32_t bytes,
                           const std::string& newestVersion) {
    return GetDeployment().reportUrl + "?pd=<LCH>&rt=<1>&mc=<" + MD5String(GetMacAddress()) +
           ">&gc=<" + kGameAlias + ">&vs=<" + newestVersion + ">&rs=<" + outcome + ">&rtm=<" +
           std::to_string(seconds) + ">&sz=<" + std::to_string(bytes) + ">";
}

int SendUsageReport(const std::string& outcome, uint32_t seconds, uint32_t bytes,
                    const std::string& newestVersion) {
    (void)HitUrl(UsageReportUrl(outcome, seconds, bytes, newestVersion), "");
    return 1;
}
