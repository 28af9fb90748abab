// Whole sessions against a published server: the installation ends equal to the newest
// version, every outcome shows its lines, logs its line and reports as it should.
#include "kestrel/session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "common/files.h"
#include "common/platform/fs.h"
#include "publisher/publish.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/versions.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Modification times for the sample versions, indexed by version number: kTimes[v] belongs to
// version v, and entry 0 only pads the table so that index 1 is version 1.
constexpr long long kTimes[] = {0, 1600000020, 1600100040, 1600200000};
// Names SameTree is told to leave out when comparing the installation: the log and work folders
// and the two files the session writes next to the game files, none of which a sample version
// contains.
const std::vector<std::string> kLauncherFiles{"logs", "update", "kestrel.sls", "kestrel.fls"};

// Sets the stop flag when the first line starts with a given text.
class StoppingView : public RecordingView {
public:
    // The view keeps a reference to the flag, so it must not outlive the SessionState whose
    // stopRequested it was given.
    StoppingView(std::atomic<int>& stop, std::string prefix)
        : m_stop(stop), m_prefix(std::move(prefix)) {}
    // The line is recorded before the flag is raised, so First() still shows the text that caused
    // the stop. rfind at position 0 matches only when the text begins with m_prefix. A later
    // matching line sets the flag to 1 again, which changes nothing.
    void SetLine(StatusLine line, const std::string& text) override {
        RecordingView::SetLine(line, text);
        if (line == StatusLine::First && text.rfind(m_prefix, 0) == 0) {
            m_stop = 1;
        }
    }

private:
    std::atomic<int>& m_stop;
    std::string m_prefix;
};

// Each test publishes a tree on nginx, may install a version, runs one or more sessions, and then
// checks the install folder, the view, the access log and the log file.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Source trees for versions 1 to 3 go under versions/vN, each with its own time. Publish
        // reads them as newest and older sources.
        for (int v = 1; v <= 3; ++v) {
            WriteVersion(box / ("versions/v" + std::to_string(v)), SampleVersion(v), kTimes[v]);
        }
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        Deployment d = DefaultDeployment();
        // The deployment can only be built after nginx has started, because updateHost carries the
        // port nginx got.
        d.updateHost = "127.0.0.1:" + std::to_string(nginx.port());
        d.reportUrl = nginx.Url("rpt.html");
        // emplace makes the scoped deployment active for the rest of the test. The optional lets
        // it be built once the port is known.
        deployment.emplace(d);
        platform::CreateDirectory(box / "install");
        // From here on, relative paths such as "logs", "update" and "data/new file.dat" resolve
        // inside the install folder. The session itself is given no folder.
        cwd.emplace(box / "install");
        // The log and work folders are made ahead of each session. kLauncherFiles keeps them out
        // of the tree comparisons.
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
    }

    // Publishes version N with every earlier version as an older source. For example, Publish(3)
    // gives newest v3 and older {v1, v2}.
    void Publish(int version) {
        PublishDescription d;
        d.versionName = "v" + std::to_string(version);
        d.newest = box / ("versions/" + d.versionName);
        for (int older = 1; older < version; ++older) {
            d.older.push_back(box / ("versions/v" + std::to_string(older)));
        }
        // This folder name is the /tarn2/ prefix the tests look for in the access log and in
        // serverAddress.
        d.gameFolder = "tarn2/";
        std::string error;
        // ASSERT_TRUE returns from Publish only. The calling test goes on, with the failure
        // already recorded.
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
    }
    void Install(int version) {
        // Writes version N straight into the install folder with that version's time, so it stands
        // for an existing installation.
        WriteVersion(box / "install", SampleVersion(version), kTimes[version]);
    }

    // Runs one session on the calling thread. state is the fixture's member, so its fields can be
    // checked after Run returns and its stop flag can be raised from a view or from another
    // thread. The game-running stub returns the same captured value on every call.
    int Run(RecordingView& view, bool gameRunning = false) {
        state.view = &view;
        SessionServices services;
        services.isGameRunning = [gameRunning] { return gameRunning; };
        // The user settings file lives in the sandbox, so a test can write qrx.ini before the run.
        services.userSettingsPath = [this] { return box / "qrx.ini"; };
        return RunUpdateSession(state, services);
    }
    bool IsVersion(int version, std::string& difference) {
        return SameTree(box / "install", SampleVersion(version), kTimes[version], kLauncherFiles,
                        difference);
    }
    // Copies the URI of every logged request, in access-log order.
    std::vector<std::string> Uris() const {
        std::vector<std::string> uris;
        for (const AccessEntry& e : nginx.AccessLog()) {
            uris.push_back(e.uri);
        }
        return uris;
    }
    // True when at least one logged URI begins with prefix; rfind at position 0 tests only the
    // start.
    bool Requested(const std::string& prefix) const {
        const auto uris = Uris();
        return std::any_of(uris.begin(), uris.end(),
                           [&](const std::string& u) { return u.rfind(prefix, 0) == 0; });
    }
    // Start of the filelist request that carries the session's outcome; tests append "OK;" or
    // "FAILED;".
    std::string ReportPrefix() const { return "/tarn2/filelist.enc?v3;"; }

    // Members are destroyed in reverse order. This means cwd leaves the install folder and the
    // deployment is undone before the sandbox itself goes.
    Sandbox box;
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    std::optional<ScopedDeployment> deployment;
    std::optional<ScopedCurrentDirectory> cwd;
    // One state for the whole test, kept across every Run call made in it.
    SessionState state;
};

// Version 1 is two versions behind. The session therefore downloads a patch made against v1,
// fetches whole files, removes a file v3 lacks, and then sends both the outcome request and the
// usage report.
TEST_F(SessionTest, BringsAnOldInstallationToTheNewestVersionByPatchesAndWholeFiles) {
    Publish(3);
    Install(1);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First() << " / " << view.Second();
    std::string difference;
    EXPECT_TRUE(IsVersion(3, difference)) << difference;
    EXPECT_EQ(view.First(), "Tự động nâng cấp phiên bản v3 thành công.");
    EXPECT_EQ(view.Second(), "Vui lòng bấm vào nút đăng nhập để vào trò chơi.");
    EXPECT_EQ(state.newestVersion, "v3");
    EXPECT_EQ(state.serverAddress, nginx.Url("tarn2/"));
    EXPECT_TRUE(Requested("/tarn2/patch/v1/game.pak"));
    EXPECT_TRUE(Requested(ReportPrefix() + "OK;"));
    EXPECT_TRUE(Requested("/rpt.html?pd=<LCH>&rt=<1>&mc=<"));
    // The Requested check above only proves the prefix. This finds the first /rpt.html request so
    // its later query fields can be checked in their order.
    const auto uris = Uris();
    const auto usage = std::find_if(uris.begin(), uris.end(), [](const std::string& u) {
        return u.rfind("/rpt.html", 0) == 0;
    });
    ASSERT_NE(usage, uris.end());
    EXPECT_NE(usage->find("&gc=<ZR4>&vs=<v3>&rs=<OK>&rtm=<"), std::string::npos) << *usage;
    const auto log = ReadLogLines();
    // Paths in the log are written with backslashes, as the expected lines show.
    EXPECT_TRUE(Contains(log, "Connect to patch server [" + nginx.Url("tarn2/") + "] => Success"));
    EXPECT_TRUE(Contains(log, "Check file [data\\old_only.dat] => Remove file"));
    EXPECT_TRUE(Contains(log, "Finished update to the newest version v3"));
}

TEST_F(SessionTest, InstallsIntoAnEmptyFolder) {
    // With nothing installed, every file of v3 has to arrive whole.
    Publish(3);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE);
    std::string difference;
    EXPECT_TRUE(IsVersion(3, difference)) << difference;
}

TEST_F(SessionTest, CurrentInstallationFillsBothBarsAndSendsNoReport) {
    Publish(3);
    Install(3);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE);
    const auto bars = view.BarEvents();
    // The size check keeps bars.end() - 4 inside the vector.
    ASSERT_GE(bars.size(), 4u);
    // Only the last four bar events are compared: both bars end at position 1 of range 1 even
    // though there was nothing to do.
    const std::vector<std::string> last(bars.end() - 4, bars.end());
    EXPECT_EQ(last, (std::vector<std::string>{"current range 1", "current pos 1", "overall range 1",
                                              "overall pos 1"}));
    EXPECT_EQ(view.First(), "Tự động nâng cấp phiên bản v3 thành công.");
    EXPECT_FALSE(Requested(ReportPrefix()));
    EXPECT_FALSE(Requested("/rpt.html"));
    EXPECT_TRUE(Contains(ReadLogLines(), "The game is already update to the newest version v3"));
}

// The first run leaves the fetched files cached. The second run then downloads only the probe and
// asks about the two cached files with HEAD, transferring no body.
TEST_F(SessionTest, UpToDateSessionAsksForBothTimesWithHeadAndTransfersNoList) {
    Publish(3);
    Install(3);
    RecordingView first;
    ASSERT_EQ(Run(first), UPDATE_RESULT_DONE);  // fills the two caches
    // Waits until the first run's requests reach the access log before taking the count, so none
    // of them is counted with the second run.
    ASSERT_TRUE(nginx.WaitForRequests(5));
    const size_t before = nginx.AccessLog().size();
    RecordingView second;
    ASSERT_EQ(Run(second), UPDATE_RESULT_DONE);
    ASSERT_TRUE(nginx.WaitForRequests(before + 3));
    const std::vector<AccessEntry> log = nginx.AccessLog();
    std::vector<std::string> asked;
    for (size_t i = before; i < log.size(); ++i) {
        // Each entry is compared as "METHOD uri status bytes". A HEAD answered with 200 shows 0
        // bytes.
        asked.push_back(log[i].method + " " + log[i].uri + " " + std::to_string(log[i].status) +
                        " " + std::to_string(log[i].bytes));
    }
    // The probe is expected whole, so its byte count is the size of the served file on disk.
    const std::string probe = "GET /detectfile.enc 200 " +
                              std::to_string(QueryFileSize64(nginx.root() + "/detectfile.enc"));
    EXPECT_EQ(asked, (std::vector<std::string>{probe, "HEAD /rootfolder.enc 200 0",
                                               "HEAD /tarn2/filelist.enc 200 0"}));
}

TEST_F(SessionTest, OneFailedDownloadFailsTheSessionAfterApplyingTheRest) {
    Publish(3);
    // Removing one whole file from the server makes its download fail. game.pak still ends equal
    // to v3, so the other files are applied before the session reports failure.
    platform::RemoveFile(nginx.root() + "/tarn2/update/data/new file.dat");
    Install(1);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_FAILED);
    EXPECT_EQ(view.First(), "Tự động nâng cấp phiên bản v3 thất bại.");
    EXPECT_EQ(view.Second(), "Vui lòng bấm vào nút thử lại để tiếp tục.");
    EXPECT_TRUE(ReadFile(box / "install/game.pak") == SampleVersion(3).at("game.pak"));
    EXPECT_FALSE(platform::Exists("data/new file.dat"));
    EXPECT_TRUE(Requested(ReportPrefix() + "FAILED;"));
    EXPECT_TRUE(Contains(ReadLogLines(), "Cannot update to the newest version v3"));
}

TEST_F(SessionTest, StopDuringTheCheckFailsWithTheCheckLinesAndNoReport) {
    Publish(3);
    Install(1);
    // The stop is raised on the first line saying a file is being checked, so the check step fails
    // before any download or report.
    StoppingView view(state.stopRequested, "Đang kiểm tra tập tin [");
    ASSERT_EQ(Run(view), UPDATE_RESULT_FAILED);
    EXPECT_EQ(view.First(), "Lỗi kiểm tra danh sách các tập tin.");
    EXPECT_EQ(view.Second(), "Quá trình tự động nâng cấp thất bại.");
    EXPECT_TRUE(Contains(ReadLogLines(), "Check description update information => Failed"));
    EXPECT_FALSE(Requested(ReportPrefix()));
}

TEST_F(SessionTest, StopDuringADownloadLogsItFailedAndEndsSilently) {
    Publish(3);
    // Nothing is installed, so the first work is a download. Stopping on its line leaves exactly
    // one failed download in the log and no report of either kind.
    StoppingView view(state.stopRequested, "Đang tải tập tin [");
    ASSERT_EQ(Run(view), UPDATE_RESULT_FAILED);
    EXPECT_EQ(view.First().rfind("Đang tải tập tin [", 0), 0u) << view.First();
    const auto log = ReadLogLines();
    // Exactly one download line ends in failure; the session does not start a second download
    // after the stop.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.rfind("Download update file [", 0) == 0 &&
                                       l.find("=> Failed") != std::string::npos;
                            }),
              1);
    EXPECT_FALSE(Requested(ReportPrefix()));
    EXPECT_FALSE(Requested("/rpt.html"));
}

TEST_F(SessionTest, StopEndsATrickledConfigurationDownloadAtOnce) {
    // The server probe trickles two bytes a second: the stall guard never trips, and the probe
    // has no progress callback to ask.
    ScriptedServer server(ScriptedReply::Trickle(100000, "xx", std::chrono::milliseconds(1000)));
    ASSERT_TRUE(server.listening());
    Deployment d = GetDeployment();
    d.updateHost = "127.0.0.1:" + std::to_string(server.port());
    ScopedDeployment trickling(d);
    RecordingView view;
    // The session runs on its own thread so this thread can raise the stop while the probe is
    // still trickling.
    auto session = std::async(std::launch::async, [&] { return Run(view); });
    // The stop is raised only once the server has seen the probe request, so it lands during that
    // download.
    ASSERT_TRUE(server.WaitForRequests(1));
    state.stopRequested = 1;
    // The wait is bounded: if the stop were noticed only when the trickle ended, the future would
    // not be ready in time.
    ASSERT_EQ(session.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(session.get(), UPDATE_RESULT_FAILED);
    EXPECT_EQ(server.Requests().size(), 1u);  // and nothing is sent after the stop
    EXPECT_TRUE(Contains(ReadLogLines(), "Connect to patch server => Failed"));
}

TEST_F(SessionTest, RunningGameEndsTheSessionBeforeAnyRequest) {
    Publish(3);
    RecordingView view;
    // A running game still ends as DONE, but with no request sent and no log line written.
    ASSERT_EQ(Run(view, true), UPDATE_RESULT_DONE);
    EXPECT_EQ(view.First(), "Trò chơi đang chạy.");
    EXPECT_EQ(view.Second(), "Vui lòng thoát ra khỏi trò chơi.");
    EXPECT_TRUE(nginx.AccessLog().empty());
    EXPECT_TRUE(ReadLogLines().empty());
}

TEST_F(SessionTest, ServerSettingsReplaceTheUsersAndTickTheCheckBox) {
    // The user's file sets OpenBrowser and DeltaTime. The server's configuration below sets three
    // other keys, and the assertions show the user's values are not kept alongside them.
    WriteFile(box / "qrx.ini", "[ZR4]\r\nOpenBrowser=http://user.example/\r\nDeltaTime=7\r\n");
    PublishDescription d;
    d.versionName = "v3";
    d.newest = box / "versions/v3";
    d.gameFolder = "tarn2/";
    d.serverConfig = {
        {"WaitTime", "10"}, {"DefaultSite", "http://home.example/"}, {"DefaultCheckBoxSite", "1"}};
    std::string error;
    ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
    Install(3);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE);
    // The server's list has no OpenBrowser or DeltaTime: they fall back to the defaults.
    EXPECT_EQ(state.openBrowser, "");
    EXPECT_EQ(state.deltaTime, 0u);
    EXPECT_EQ(state.waitTime, 10u);
    EXPECT_EQ(state.defaultSite, "http://home.example/");
    EXPECT_TRUE(state.homePageChecked);
    const auto events = view.Events();
    // "check 1" among the view's events is the ticked home-page box.
    EXPECT_NE(std::find(events.begin(), events.end(), "check 1"), events.end());
}

TEST_F(SessionTest, ExactProgressRequestsOfASmallUpdate) {
    // One new small file and one patched file: U = 1, P = 1, three sections in the list.
    const std::string big = RandomBytes(100000, 31);
    std::string changed = big;
    // Twenty bytes changed at offset 5000 of a 100000-byte file, so b.dat is patched rather than
    // sent whole.
    changed.replace(5000, 20, "twenty changed bytes");
    WriteVersion(box / "small/old", {{"b.dat", big}}, 1600000020);
    WriteVersion(box / "small/new", {{"a.dat", "small new file"}, {"b.dat", changed}}, 1600300020);
    PublishDescription d;
    d.versionName = "v9";
    d.newest = box / "small/new";
    d.older = {box / "small/old"};
    d.gameFolder = "tarn2/";
    std::string error;
    ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
    // The installation holds only the old b.dat with its old time, so a.dat counts as new and
    // b.dat needs the patch.
    WriteVersion(box / "install", {{"b.dat", big}}, 1600000020);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE);
    ASSERT_TRUE(Contains(ReadLogLines(), "Check file [b.dat] => Patch file"));
    const std::vector<std::string> expected{
        "overall stepit",                                          // description fetched
        "current range 2",   "current step 1",                     // server settings read
        "current stepit",                                          // b.dat checked (a.dat is new)
        "overall stepit",                                          // file list checked
        "current range 100", "current pos 0",                      // work to do
        "overall range 6",   "overall step 1",                     // before the first download
        "current pos 0",     "current pos 100", "overall stepit",  // a.dat: (0, 0), one block
        "current pos 0",     "overall stepit",                     // b.dat: 100 % again: no change
        "current range 1",   "current pos 0",   "current step 1",  // rebuild phase
        "current stepit",    "overall stepit",  "current range 2", "current pos 0",
        "current step 1",  // apply phases
        "current stepit",    "current stepit",
        "overall stepit",  // after the apply phases
        "current range 1",   "current pos 1",   "overall range 1", "overall pos 1"};
    // The whole sequence is compared, so any extra, missing or reordered bar call fails the test.
    EXPECT_EQ(view.BarEvents(), expected);
}

TEST_F(SessionTest, NamesOutsideTheCodePageOrNotUtf8AreInstalledAndEveryLogLineIsWhole) {
    // Vietnamese letters above U+00FF, and names published in another character set.
    const std::string folder =
        "data/B\xe1\xba\xa3n \xc4\x91\xe1\xbb\x93 m\xc3\xb9"
        "a \xc4\x91\xc3\xb4ng Velmoor/";
    const std::string map = RandomBytes(100000, 41);
    std::string changedMap = map;
    // Thirty bytes at offset 7000 are replaced, so map.dat is published as a patch against the old
    // version.
    changedMap.replace(7000, 30, RandomBytes(30, 42));
    const VersionFiles old{{folder + "map.dat", map},
                           {folder + "c\xc5\xa9.txt", "removed in the new version"},
                           {"t\xc3\xaan \xff.dat", "kept as it is"}};
    const VersionFiles next{{folder + "map.dat", changedMap},
                            {"nh\xe1\xba\xa1"
                             "c/\xfe\xff.ogg",
                             "a new file"},
                            {"t\xc3\xaan \xff.dat", "kept as it is"}};
    // The old and new trees share one file with the same content, one file is removed, one is
    // changed and one is added, so each kind of check line appears once.
    WriteVersion(box / "names/old", old, 1600000020);
    WriteVersion(box / "names/new", next, 1600300020);
    PublishDescription d;
    d.versionName = "v9";
    d.newest = box / "names/new";
    d.older = {box / "names/old"};
    d.gameFolder = "tarn2/";
    std::string error;
    ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
    WriteVersion(box / "install", old, 1600000020);
    // The unchanged file carries the new version's time: its check ends at the time.
    SetModificationTime(box / "install/t\xc3\xaan \xff.dat", 1600300020 + 2 * 60);

    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First() << " / " << view.Second();
    std::string difference;
    EXPECT_TRUE(SameTree(box / "install", next, 1600300020, kLauncherFiles, difference))
        << difference;

    // In the log's 8-bit text a letter above U+00FF is "?", one below is its byte, and a byte
    // that is not UTF-8 is escaped; the outcome always follows.
    const std::string mapName =
        "data\\B?n ?? m\xf9"
        "a ?\xf4ng Velmoor\\map.dat";
    const std::string newName = "nh?c\\\\xFE\\xFF.ogg";
    const std::vector<std::string> expected{
        "Check file [data\\B?n ?? m\xf9"
        "a ?\xf4ng Velmoor\\c?.txt] => Remove file",
        "Check file [" + mapName + "] => Patch file",
        "Check file [" + newName + "] => New file",
        "Check file [t\xean \\xFF.dat] => Same time",
        "Download update file [" + newName + "] => Success",
        "Download patch file [" + mapName + "] => Success",
        "Rebuild patch file [" + mapName + "] => Success",
        "Apply update file [" + newName + "] => Success",
        "Apply patch file [" + mapName + "] => Success",
    };
    std::vector<std::string> fileLines;
    // Keeps only the per-file lines, in log order: the checks first, then downloads, rebuilds and
    // applies.
    for (const std::string& line : ReadLogLines()) {
        if (line.find(" file [") != std::string::npos) {
            fileLines.push_back(line);
        }
    }
    EXPECT_EQ(fileLines, expected);
}

TEST_F(SessionTest, WorkFolderThatIsALinkIsReplacedAndItsTargetLeftAlone) {
    Publish(3);
    Install(1);
    platform::CreateDirectory(box / "elsewhere");
    // The folder SetUp made is removed so the directory link can take its name.
    fs::remove_all("update");
    fs::create_directory_symlink(box / "elsewhere", "update");
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First();
    std::string difference;
    EXPECT_TRUE(IsVersion(3, difference)) << difference;
    // The link's target receives nothing, and a real folder now stands where the link was.
    EXPECT_TRUE(fs::is_empty(box / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink("update"));
}

TEST_F(SessionTest, UserSettingsStandWhenTheServerCannotBeReached) {
    WriteFile(box / "qrx.ini", "[ZR4]\r\nOpenBrowser=http://user.example/\r\nDeltaTime=7\r\n");
    Deployment d = GetDeployment();
    // A free loopback port has nothing listening, so the connection fails. The settings read from
    // qrx.ini are still in state afterwards.
    d.updateHost = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    ScopedDeployment unreachable(d);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_FAILED);
    EXPECT_EQ(view.First(), "Kết nối tới máy chủ thất bại.");
    EXPECT_EQ(view.Second(), "Vui lòng kiểm tra lại đường truyền.");
    EXPECT_EQ(state.openBrowser, "http://user.example/");
    EXPECT_EQ(state.deltaTime, 7u);
    EXPECT_TRUE(Contains(ReadLogLines(), "Connect to patch server => Failed"));
}

}  // namespace
