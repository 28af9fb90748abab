/*
 * Runs one update session on the worker thread. RunSession connects to the patch server (the
 * command-line one or the default one), fetches and checks the update description, and then does
 * one of three things: ends early (game running, nothing to update, or the preflight refused),
 * self-updates, or applies a pre-downloaded patch or downloads and applies the lists. Every stage
 * writes the two status lines and steps the overall bar through the SessionLink that SessionRun
 * builds once per run. CStatusCallback polls that link's stop flag during file checks and
 * downloads. SessionState is filled along the way: the update host, server address and newest
 * version, and the browser settings (first from the user's file, then again from the server's file
 * list). UpdateThreadProc starts the background pre-download afterwards unless a restart is due.
 */
#include "kestrel/session/session.h"

#include "common/deployment.h"
#include "common/format.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/log.h"
#include "common/machine.h"
#include "common/md5.h"
#include "common/platform/folders.h"
#include "common/platform/fs.h"
#include "common/platform/window.h"
#include "common/server_names.h"
#include "kestrel/names.h"
#include "kestrel/predownload/predownload.h"
#include "kestrel/texts.h"
#include "kestrel/updater/session_link.h"
#include "kestrel/updater/updater.h"

using namespace kestrel_texts;

namespace {

constexpr const char* kGameWindowClass = "_Class";
constexpr const char* kGameWindowTitle = "Tarnhold 2 ()";

// Reports the outcome as a GET of the server's file-list URL. The query holds semicolon-separated
// fields: version, OK or FAILED, the MD5 of the MAC address, start time, end time, and the byte
// count cut to 32 bits. For example, a successful run of version 1.2 from 100 to 160 with 5000
// bytes sends "?1.2;OK;<md5>;100;160;5000".
void SendResultReport(const CUpdater& updater, bool ok, const CUpdater::StageResult& stage) {
    const std::string machine = MD5String(GetMacAddress());
    const std::string url = updater.GetServerUrl() + kFileListFile + "?" +
                            updater.GetVersionName() + (ok ? ";OK;" : ";FAILED;") + machine + ";" +
                            std::to_string(stage.startTime) + ";" + std::to_string(stage.endTime) +
                            ";" + std::to_string(static_cast<uint32_t>(stage.bytes));
    (void)HitUrl(url, updater.GetHost().header);  // the answer does not matter
}

// What one run of a session holds on its thread, made once from the state: the link that
// everything below receives, and the pre-download's view of the session.
struct SessionRun {
    // state.view is dereferenced here, so it must be set before a run starts. The link must stay
    // declared before predownload, because members are initialised in declaration order and the
    // context is given the link.
    explicit SessionRun(SessionState& state)
        : link(*state.view, state.stopRequested),
          predownload{link, state.serverAddress, state.newestVersion, state.commandLine,
                      state.updateHost.header} {}

    const SessionLink link;
    const PredownloadContext predownload;
};

int RunSession(SessionState& state, const SessionServices& services, const SessionRun& run);

}  // namespace

// Called once per checked file, so the current bar advances through the range RunSession set from
// the file list's section count. A false return tells the engine to stop once the stop flag is
// set.
bool CStatusCallback::OnCheckFile(const std::string& name) {
    ISessionView& view = m_session.View();
    view.StepIt(ProgressBar::Current);
    view.SetLine(StatusLine::First, kestrel_texts::Checking(name));
    return !m_session.StopRequested();
}

// The percentage is truncated, so 512 of 2048 bytes gives 25, and nothing is redrawn until it
// changes. Because m_lastPercent starts at 0, an early 0% report returns without any text. An
// unknown total (0) shows the wait hint at position 0 and leaves m_lastPercent unchanged.
bool CStatusCallback::OnProgress(uint64_t received, uint64_t total) {
    if (m_session.StopRequested()) {
        return false;
    }
    std::string text;
    int percent = 0;
    if (total != 0) {
        percent =
            static_cast<int>(static_cast<double>(received) * 100.0 / static_cast<double>(total));
        if (percent == m_lastPercent) {
            return true;
        }
        m_lastPercent = percent;
        text = kestrel_texts::DownloadedOf(FormatByteSize(received), FormatByteSize(total));
    } else {
        text = kestrel_texts::kWaitForSizeHint;
    }
    ISessionView& view = m_session.View();
    view.SetPosition(ProgressBar::Current, static_cast<unsigned>(percent));
    view.SetLine(StatusLine::Second, text);
    return true;
}

void ShowSessionStart(ISessionView& view) {
    // RunSession steps this range at most three times; barsFull later replaces it with a range of
    // 1 to show the bar full.
    view.SetRange(ProgressBar::Overall, 20);
    view.SetStep(ProgressBar::Overall, 1);
    view.SetPosition(ProgressBar::Overall, 0);
    view.SetPosition(ProgressBar::Current, 0);
}

SessionServices DefaultSessionServices() {
    SessionServices services;
    // True only while a top-level window with exactly this class and title exists.
    services.isGameRunning = [] {
        return platform::FindTopLevelWindow(kGameWindowClass, kGameWindowTitle);
    };
    services.userSettingsPath = [] {
        const std::string folder = platform::RoamingAppDataFolder();
        // An unknown roaming folder yields an empty path, which LoadUserSettings treats as "no
        // user file".
        return folder.empty() ? std::string() : folder + "/" + kLauncherDataFolder + "/qrx.ini";
    };
    return services;
}

// With no path service, an empty path or a missing file, the state keeps its values. Negative
// integers in the file wrap to large unsigned values through the cast.
void LoadUserSettings(SessionState& state, const SessionServices& services) {
    const std::string path = services.userSettingsPath ? services.userSettingsPath() : "";
    if (path.empty() || !platform::Exists(path)) {
        return;
    }
    ReadIniString("OpenBrowser", path, kGameAlias, state.openBrowser);
    state.deltaTime = static_cast<unsigned>(ReadIniInt("DeltaTime", path, kGameAlias, 0));
    state.waitTime = static_cast<unsigned>(ReadIniInt("WaitTime", path, kGameAlias, 0));
    state.openType = static_cast<unsigned>(ReadIniInt("OpenType", path, kGameAlias, 0));
}

int RunUpdateSession(SessionState& state, const SessionServices& services) {
    const SessionRun run(state);
    return RunSession(state, services, run);
}

// The pre-download uses the same run's context and link as the finished session, and starts after
// both DONE and FAILED results.
int UpdateThreadProc(SessionState& state, const SessionServices& services) {
    const SessionRun run(state);
    const int code = RunSession(state, services, run);
    if (code != UPDATE_RESULT_RESTART) {
        StartPredownload(run.predownload);
    }
    return code;
}

namespace {

int RunSession(SessionState& state, const SessionServices& services, const SessionRun& run) {
    ISessionView& view = run.link.View();
    auto lines = [&](const std::string& first, const std::string& second) {
        view.SetLine(StatusLine::First, first);
        view.SetLine(StatusLine::Second, second);
    };

    // Taken first, because the updater below is built with this host and its header goes into the
    // result report.
    state.updateHost = GetUpdateHost();
    LoadUserSettings(state, services);
    // Checked before any folder or network work. A running game ends the session as DONE, not
    // FAILED, so it counts as no error.
    if (services.isGameRunning && services.isGameRunning()) {
        lines(kGameRunning, kQuitGameHint);
        return UPDATE_RESULT_DONE;
    }

    PrepareWorkFolder();
    CStatusCallback callback(run.link);
    CUpdater updater(run.link, &callback, state.updateHost);
    lines(kConnecting, kWaitHint);

    // Only the default-server branch records serverAddress; after a command-line connect it keeps
    // its earlier value.
    if (CUpdater::IsCommandLineServer(state.commandLine)) {
        switch (updater.ConnectCommandLineServer(state.commandLine)) {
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

    // The server's settings overwrite the ones LoadUserSettings read from the user's file; a
    // missing integer key there gives 0.
    const std::string list = updater.GetWorkFolder() + kFileListIni;
    ReadIniString("OpenBrowser", list, kServerConfigSection, state.openBrowser);
    state.deltaTime = static_cast<unsigned>(ReadIniInt("DeltaTime", list, kServerConfigSection, 0));
    state.waitTime = static_cast<unsigned>(ReadIniInt("WaitTime", list, kServerConfigSection, 0));
    state.openType = static_cast<unsigned>(ReadIniInt("OpenType", list, kServerConfigSection, 0));
    ReadIniString("DefaultSite", list, kServerConfigSection, state.defaultSite);
    state.homePageChecked = ReadIniInt("DefaultCheckBoxSite", list, kServerConfigSection, 0) != 0;
    view.SetHomePageChecked(state.homePageChecked);

    // One step per section except one. With zero sections the unsigned subtraction wraps to
    // 4294967295, which the view takes modulo 65536 as 65535.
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
    // Both ranges and positions are set to 1, so the bars show full whatever counts came before.
    auto barsFull = [&] {
        view.SetRange(ProgressBar::Current, 1);
        view.SetPosition(ProgressBar::Current, 1);
        view.SetRange(ProgressBar::Overall, 1);
        view.SetPosition(ProgressBar::Overall, 1);
    };
    // No self-update, update or patch entries means the installed version is already the newest.
    if (updater.SelfUpdateList().empty() && updater.UpdateList().empty() &&
        updater.PatchList().empty()) {
        barsFull();
        lines(doneLine, playHint);
        WriteLog("The game is already update to the newest version " + version);
        return UPDATE_RESULT_DONE;
    }

    // Nothing is fetched or changed when the update could not finish: no room, no right to
    // write, or a file another program holds.
    if (const CUpdater::Preflight preflight = updater.CheckBeforeUpdate(); !preflight.ok) {
        lines(preflight.firstLine, preflight.secondLine);
        return UPDATE_RESULT_FAILED;
    }

    // The current bar is rescaled to 0–100 so that OnProgress can set it to a percentage directly.
    view.SetRange(ProgressBar::Current, 100);
    view.SetPosition(ProgressBar::Current, 0);

    // A self-update takes precedence and its result is returned as is; neither a pre-downloaded
    // patch nor the normal download runs.
    if (!updater.SelfUpdateList().empty()) {
        return updater.RunSelfUpdateBranch();
    }

    // Any result other than RESTART falls through to the normal download.
    if (ApplyPredownloadedPatch(run.predownload) == UPDATE_RESULT_RESTART) {
        return UPDATE_RESULT_RESTART;
    }

    const CUpdater::StageResult stage = updater.RunDownloadAndApply();
    // A stop requested by the player ends the session with no texts and no reports.
    if (stage.stopped) {
        return UPDATE_RESULT_FAILED;
    }
    view.StepIt(ProgressBar::Overall);
    // An unsigned difference: a start of 100 and an end of 160 give 60, but an end before the
    // start would wrap.
    const uint32_t seconds = stage.endTime - stage.startTime;
    if (stage.success) {
        barsFull();
        lines(doneLine, playHint);
        WriteLog("Finished update to the newest version " + version);
        // Both the result report and the usage report are sent, on success here and on failure
        // below.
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

}  // namespace
