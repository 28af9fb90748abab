#include "kestrel/session/session.h"

#include "common/deployment.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/log.h"
#include "common/machine.h"
#include "common/md5.h"
#include "common/platform/folders.h"
#include "common/platform/fs.h"
#include "common/platform/window.h"
#include "common/server_names.h"
#include "kestrel/predownload/predownload.h"
#include "kestrel/session/status_callback.h"
#include "kestrel/texts.h"
#include "kestrel/updater/updater.h"

using namespace kestrel_texts;

namespace {

constexpr const char* kGameWindowClass = "_Class";
constexpr const char* kGameWindowTitle = "Tarnhold 2 ()";

void SendResultReport(const CUpdater& updater, bool ok, const CUpdater::StageResult& stage) {
    const std::string machine = MD5String(GetMacAddress());
    const std::string url = updater.GetServerUrl() + kFileListFile + "?" +
                            updater.GetVersionName() + (ok ? ";OK;" : ";FAILED;") + machine + ";" +
                            std::to_string(stage.startTime) + ";" + std::to_string(stage.endTime) +
                            ";" + std::to_string(static_cast<uint32_t>(stage.bytes));
    (void)HitUrl(url, updater.GetHost().header);  // the answer does not matter
}

}  // namespace

SessionServices DefaultSessionServices() {
    SessionServices services;
    services.isGameRunning = [] {
        return platform::FindTopLevelWindow(kGameWindowClass, kGameWindowTitle);
    };
    services.userSettingsPath = [] {
        const std::string folder = platform::RoamingAppDataFolder();
        return folder.empty() ? std::string() : folder + "/Launcher/qrx.ini";
    };
    return services;
}

void LoadUserSettings(SessionState& state, const SessionServices& services) {
    const std::string path = services.userSettingsPath ? services.userSettingsPath() : "";
    if (path.empty() || !platform::Exists(path)) {
        return;
    }
    ReadIniString("OpenBrowser", path, "ZR4", state.openBrowser);
    state.deltaTime = static_cast<unsigned>(ReadIniInt("DeltaTime", path, "ZR4", 0));
    state.waitTime = static_cast<unsigned>(ReadIniInt("WaitTime", path, "ZR4", 0));
    state.openType = static_cast<unsigned>(ReadIniInt("OpenType", path, "ZR4", 0));
}

int RunUpdateSession(SessionState& state, const SessionServices& services) {
    ISessionView& view = *state.view;
    auto lines = [&](const std::string& first, const std::string& second) {
        view.SetLine(StatusLine::First, first);
        view.SetLine(StatusLine::Second, second);
    };

    // A stop ends whatever request is under way, the configuration downloads included.
    const TransferStopScope stopScope(state.stopRequested);
    state.updateHost = GetUpdateHost();
    LoadUserSettings(state, services);
    if (services.isGameRunning && services.isGameRunning()) {
        lines(kGameRunning, kQuitGameHint);
        return UPDATE_RESULT_DONE;
    }

    PrepareWorkFolder();
    CStatusCallback callback(view, state.stopRequested);
    CUpdater updater(&callback, state.updateHost);
    const std::string commandLine = state.commandLine;
    lines(kConnecting, kWaitHint);

    if (CUpdater::IsCommandLineServer(commandLine)) {
        switch (updater.ConnectCommandLineServer(commandLine)) {
            case CUpdater::CommandLineResult::DownloadFailed:
                lines(kConnectFailed, kCheckLineHint);
                return UPDATE_RESULT_FAILED;
            case CUpdater::CommandLineResult::UnpackFailed:
                lines(kServerConfigDamaged, kCheckConfigHint);
                return UPDATE_RESULT_FAILED;
            case CUpdater::CommandLineResult::Connected:
                break;
        }
    } else if (!updater.ConnectServer()) {
        lines(kConnectFailed, kCheckLineHint);
        WriteLog("Connect to patch server => Failed");
        return UPDATE_RESULT_FAILED;
    } else {
        state.serverAddress = updater.GetServerUrl();
        WriteLog("Connect to patch server [" + state.serverAddress + "] => Success");
    }

    view.SetLine(StatusLine::First, kFetchingUpdateInfo);
    if (!updater.GetDescription()) {
        lines(kUpdateInfoFailed, kCheckLineHint);
        WriteLog("Get description update information => Failed");
        return UPDATE_RESULT_FAILED;
    }
    WriteLog("Get description update information => Success");
    view.StepIt(ProgressBar::Overall);
    state.newestVersion = updater.GetVersionName();

    const std::string list = updater.GetWorkFolder() + kFileListIni;
    ReadIniString("OpenBrowser", list, kServerConfigSection, state.openBrowser);
    state.deltaTime = static_cast<unsigned>(ReadIniInt("DeltaTime", list, kServerConfigSection, 0));
    state.waitTime = static_cast<unsigned>(ReadIniInt("WaitTime", list, kServerConfigSection, 0));
    state.openType = static_cast<unsigned>(ReadIniInt("OpenType", list, kServerConfigSection, 0));
    ReadIniString("DefaultSite", list, kServerConfigSection, state.defaultSite);
    state.homePageChecked = ReadIniInt("DefaultCheckBoxSite", list, kServerConfigSection, 0) != 0;
    view.SetHomePageChecked(state.homePageChecked);

    view.SetRange(ProgressBar::Current, static_cast<unsigned>(CountIniSections(list)) - 1);
    view.SetStep(ProgressBar::Current, 1);
    if (!updater.CheckFileList()) {
        lines(kFileListCheckFailed, kUpgradeFailedHint);
        WriteLog("Check description update information => Failed");
        return UPDATE_RESULT_FAILED;
    }
    WriteLog("Check description update information => Success");
    view.StepIt(ProgressBar::Overall);

    const std::string version = updater.GetVersionName();
    const std::string doneLine = UpgradeDone(version);
    const std::string playHint = kPlayHint;
    auto barsFull = [&] {
        view.SetRange(ProgressBar::Current, 1);
        view.SetPosition(ProgressBar::Current, 1);
        view.SetRange(ProgressBar::Overall, 1);
        view.SetPosition(ProgressBar::Overall, 1);
    };
    if (updater.SelfUpdateList().empty() && updater.UpdateList().empty() &&
        updater.PatchList().empty()) {
        barsFull();
        lines(doneLine, playHint);
        WriteLog("The game is already update to the newest version " + version);
        return UPDATE_RESULT_DONE;
    }

    view.SetRange(ProgressBar::Current, 100);
    view.SetPosition(ProgressBar::Current, 0);

    if (!updater.SelfUpdateList().empty()) {
        return updater.RunSelfUpdateBranch(view, state.stopRequested);
    }

    PredownloadContext predownload{state.serverAddress, state.newestVersion, commandLine, view,
                                   updater.GetHost().header};
    if (ApplyPredownloadedPatch(predownload) == UPDATE_RESULT_RESTART) {
        return UPDATE_RESULT_RESTART;
    }

    const CUpdater::StageResult stage = updater.RunDownloadAndApply(view, state.stopRequested);
    if (stage.stopped) {
        return UPDATE_RESULT_FAILED;
    }
    view.StepIt(ProgressBar::Overall);
    const uint32_t seconds = stage.endTime - stage.startTime;
    if (stage.success) {
        barsFull();
        lines(doneLine, playHint);
        WriteLog("Finished update to the newest version " + version);
        SendResultReport(updater, true, stage);
        SendUsageReport("OK", seconds, static_cast<uint32_t>(stage.bytes), state.newestVersion);
        return UPDATE_RESULT_DONE;
    }
    lines(UpgradeFailed(version), kRetryHint);
    WriteLog("Cannot update to the newest version " + version);
    SendResultReport(updater, false, stage);
    SendUsageReport("FAILED", seconds, static_cast<uint32_t>(stage.bytes), state.newestVersion);
    return UPDATE_RESULT_FAILED;
}

int UpdateThreadProc(SessionState& state, const SessionServices& services) {
    const TransferStopScope stopScope(state.stopRequested);
    const int code = RunUpdateSession(state, services);
    if (code != UPDATE_RESULT_RESTART) {
        PredownloadContext predownload{state.serverAddress, state.newestVersion, state.commandLine,
                                       *state.view, state.updateHost.header};
        StartPredownload(predownload);
    }
    return code;
}
