// The launcher's side of the package downloader, with the real quillon.exe, a stand-in package
// and nginx: keeping the downloader current, starting it, running a finished package, and
// discarding stale or touched ones.
#include "kestrel/predownload/predownload.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/container.h"
#include "common/files.h"
#include "common/ini.h"
#include "common/machine.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/process.h"
#include "kestrel/session/session.h"
#include "kestrel/updater/session_link.h"
#include "publisher/publish.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/versions.h"

#ifdef QUILLON_PROGRAM

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Path of the arg_recorder helper built beside the tests. Each of its runs leaves a file under
// box/records, through ARG_RECORDER_OUT below. The tests publish or copy it both as the downloader
// and as the package.
const std::string kRecorder = KESTREL_TEST_BIN_DIR "/arg_recorder";
// The published downloader's modification time. The tests compare the local quillon.exe's file
// time against it.
constexpr long long kServerTime = 1600000020;  // 2020-09-13 12:27:00 UTC, on a whole minute

// Every test here starts or ends programs named quillon.exe.
class PredownloadDownloaderProcessTest : public ::testing::Test {
protected:
    // Order matters here. nginx starts first because the host, the report URL and the server
    // address all carry its port. The current directory then moves into box/install, so "logs" and
    // "update" are created inside the installation folder.
    void SetUp() override {
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        host = "127.0.0.1:" + std::to_string(nginx.port());
        Deployment d = DefaultDeployment();
        d.updateHost = host;
        d.reportUrl = nginx.Url("rpt.html");
        // Built only here, once the port is known, so the deployment's update host and report URL
        // point at this test's nginx.
        deployment.emplace(d);
        platform::CreateDirectory(box / "install");
        platform::CreateDirectory(box / "records");
        // From here on, the bare names that tests check (quillon.exe, patch.exe, quillon.dat) all
        // resolve inside box/install.
        cwd.emplace(box / "install");
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
        // Same folder as the gameFolder the session tests publish, so both fixtures reach one
        // server tree.
        serverAddress = nginx.Url("tarn2/");
    }
    // Reads the fields at each call, so a test can change commandLine or serverAddress between
    // calls and the next call sees it.
    PredownloadContext Context() {
        return PredownloadContext{session, serverAddress, version, commandLine, host};
    }
    // Writes the update list in CRLF INI form. NeedManual selects what the tests expect: "1" lets
    // StartPredownload fetch and start the downloader, other values start nothing. ManualPatchName
    // is the package name the launcher expects.
    void FileList(const std::string& needManual, const std::string& patchName = "patch.exe") {
        WriteFile(box / "install/update/filelist.ini",
                  "[ServerConfig]\r\nVersionName=v2\r\nNeedManual=" + needManual +
                      "\r\nManualPatchName=" + patchName + "\r\n");
    }
    // Publishes `program` as the server's downloader.
    void PublishDownloader(const std::string& program, long long time = kServerTime) {
        // The program goes up wrapped as a container under qupdate. Its modification time is set
        // explicitly, because the launcher's refresh decision compares against the server's time.
        WriteContainer(nginx.root(), "qupdate/quillon.exe.enc", ReadFile(program));
        SetModificationTime(nginx.root() + "/qupdate/quillon.exe.enc", time);
    }
    // A package that records its start, on the server and described by the state file.
    void StateFile(const std::string& extra) {
        // Writes quillon.dat with its [Setting] section. The Address points at /pkg/patch.exe on
        // this nginx, and SaveFile names patch.exe. `extra` is appended as is, so each of its
        // lines must bring its own CRLF.
        WriteFile(
            box / "install/quillon.dat",
            "[Setting]\r\nAddress=" + host + "/pkg/patch.exe\r\nSaveFile=patch.exe\r\n" + extra);
    }
    // Counts access log entries whose URI matches exactly. Each comparison adds 0 or 1.
    size_t Requests(const std::string& uri) const {
        size_t n = 0;
        for (const AccessEntry& e : nginx.AccessLog()) {
            n += e.uri == uri;
        }
        return n;
    }
    // One string per recorder run, read from box/records. Any file whose name contains ".part" is
    // skipped, so only the other files count.
    std::vector<std::string> Records() const {
        std::vector<std::string> records;
        for (const auto& entry : fs::directory_iterator(box / "records")) {
            if (entry.path().filename().string().find(".part") == std::string::npos) {
                records.push_back(ReadFile(entry.path().string()));
            }
        }
        return records;
    }

    // Declared first, so it is destroyed last. Every member that points into the sandbox is torn
    // down before it goes.
    Sandbox box;
    ScopedEnv out{"ARG_RECORDER_OUT", box / "records/run.%p"};
    // Listens on 127.0.0.1. Its port is read only after Start in SetUp.
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    std::string host;
    std::optional<ScopedDeployment> deployment;
    // Optional so that it can be set after the sandbox exists. Being declared after `deployment`,
    // it is destroyed before it, so the previous directory comes back before the deployment is
    // undone.
    std::optional<ScopedCurrentDirectory> cwd;
    std::string serverAddress;
    std::string version = "v2";
    std::string commandLine;
    RecordingView view;
    std::atomic<int> stop{0};
    // Holds the view and the stop counter declared just above. Declaration order guarantees both
    // outlive it.
    const SessionLink session{view, stop};
};

TEST_F(PredownloadDownloaderProcessTest, PreDownloadRefreshesTheDownloaderOnlyWhenItChanged) {
    FileList("1");
    PublishDownloader(kRecorder);
    StartPredownload(Context());
    // The published program differs from the absent local copy, so it is downloaded.
    EXPECT_EQ(Requests("/qupdate/quillon.exe.enc"), 2u);  // the time, then the program
    // FILETIME counts 100-nanosecond ticks from 1601, and 11644473600 seconds separate 1601 from
    // the Unix epoch. The local quillon.exe must carry exactly the server's time.
    EXPECT_EQ(GetFileTimeText("quillon.exe"),
              FormatFileTimeText((11644473600ULL + kServerTime) * 10000000ULL));
    // The downloaded container is unwrapped into quillon.exe and not left behind.
    EXPECT_FALSE(platform::Exists("quillon.exe.enc"));
    // The downloader is started without waiting, so the record shows up some time later.
    ASSERT_TRUE(WaitFor([&] { return Records().size() == 1; }));
    // The recorded arguments must contain the lines "arg 4" and "hide" together, the hidden start.
    EXPECT_NE(Records()[0].find("arg 4\nhide\n"), std::string::npos) << Records()[0];

    // The same minute on the server (the local copy differs in its seconds): no download.
    ASSERT_TRUE(SetFileTimeText(
        FormatFileTimeText((11644473600ULL + kServerTime + 40) * 10000000ULL), "quillon.exe"));
    // Only the time check reaches the server this time (3 requests in all), yet the downloader is
    // still started again.
    StartPredownload(Context());
    EXPECT_EQ(Requests("/qupdate/quillon.exe.enc"), 3u);
    ASSERT_TRUE(WaitFor([&] { return Records().size() == 2; }));

    // Other values of NeedManual start nothing.
    FileList("0");
    // With NeedManual 0 the server is not even asked for the time.
    StartPredownload(Context());
    EXPECT_EQ(Requests("/qupdate/quillon.exe.enc"), 3u);
}

TEST_F(PredownloadDownloaderProcessTest, DownloaderThatCannotBeFetchedIsNotStarted) {
    FileList("1");
    // The first call meets a 404. The second, below, meets bytes that do not unwrap.
    StartPredownload(Context());  // nothing on the server
    EXPECT_FALSE(platform::Exists("quillon.exe"));
    WriteFile(nginx.root() + "/qupdate/quillon.exe.enc", "not a container");
    StartPredownload(Context());
    // A file that fails to unwrap leaves neither a program nor the container. The records confirm
    // nothing was started.
    EXPECT_FALSE(platform::Exists("quillon.exe"));
    EXPECT_FALSE(platform::Exists("quillon.exe.enc"));
    EXPECT_TRUE(Records().empty());
}

TEST_F(PredownloadDownloaderProcessTest, CompleteUntouchedPackageRunsAsThePatcher) {
    FileList("0", "PATCH.EXE");  // the name in another letter case still matches
    fs::copy_file(kRecorder, box / "install/patch.exe");
    // A Completed flag together with a DateTime equal to the package's current file time is what
    // marks the package as finished and untouched.
    StateFile("Completed=1\r\nDateTime=" + GetFileTimeText("patch.exe") + "\r\n");
    // UPDATE_RESULT_RESTART: the package ran in place of the update.
    EXPECT_EQ(ApplyPredownloadedPatch(Context()), UPDATE_RESULT_RESTART);
    EXPECT_EQ(Records().size(), 1u);  // run and waited for
    // After a successful run, both the package and its state file are removed.
    EXPECT_FALSE(platform::Exists("patch.exe"));
    EXPECT_FALSE(platform::Exists("quillon.dat"));
    EXPECT_EQ(view.First(), "Đang khởi động Tessel...");
    EXPECT_EQ(view.Second(), "Vui lòng chờ đợi trong giây lát...");
    EXPECT_TRUE(Contains(ReadLogLines(), "Patch was downloaded completely => Start Tessel"));
}

TEST_F(PredownloadDownloaderProcessTest, TouchedPackageIsDiscardedWithTheDownloader) {
    FileList("0");
    fs::copy_file(kRecorder, box / "install/patch.exe");
    fs::copy_file(kRecorder, box / "install/quillon.exe");
    // "1:2" matches no real file time text, so the package counts as touched.
    StateFile("Completed=1\r\nDateTime=1:2\r\n");
    // A touched package yields 0 and is not run. The package, the downloader and the state file
    // are all deleted.
    EXPECT_EQ(ApplyPredownloadedPatch(Context()), 0);
    EXPECT_TRUE(Records().empty());
    for (const char* name : {"patch.exe", "quillon.exe", "quillon.dat"}) {
        EXPECT_FALSE(platform::Exists(name)) << name;
    }
}

TEST_F(PredownloadDownloaderProcessTest, IncompletePackageIsFinishedByTheDownloaderThenRun) {
    // The downloader as it runs on a desktop too: its window on Qt's offscreen platform.
    const struct {
        const char* form;
        const char* platform;
    } forms[] = {{"text", nullptr}, {"window", "offscreen"}};
    FileList("0");
    // The real downloader this time, since the package must actually be finished.
    PublishDownloader(QUILLON_PROGRAM);
    const std::string package = ReadFile(kRecorder);
    WriteFile(nginx.root() + "/pkg/patch.exe", package);
    size_t runs = 0;
    for (const auto& [form, platformName] : forms) {
        SCOPED_TRACE(form);
#if !QUILLON_HAS_WINDOW
        // Without window support, only the text form runs.
        if (platformName != nullptr) {
            continue;  // built without the window
        }
#endif
        // Scoped to one iteration, so the platform setting is undone before the next form.
        std::optional<ScopedEnv> desktop;
        if (platformName != nullptr) {
            desktop.emplace("QT_QPA_PLATFORM", platformName);
        }
        // The first 100000 bytes, so a correct resume asks for "bytes=100000-", as counted below.
        WriteFile(box / "install/patch.exe", package.substr(0, 100000));  // half there
        // CheckSum is the MD5 of the whole package. The state file is rewritten each iteration
        // because the previous run deleted it.
        StateFile("CheckSum=" + MD5File(kRecorder) + "\r\nLimitRate=5\r\n");
        EXPECT_EQ(ApplyPredownloadedPatch(Context()), UPDATE_RESULT_RESTART);
        // Records and the access log accumulate across iterations, so every check compares against
        // the running count.
        ++runs;
        EXPECT_EQ(Records().size(), runs);
        EXPECT_FALSE(platform::Exists("patch.exe"));
        EXPECT_FALSE(platform::Exists("quillon.dat"));
        // The downloader continued the file and ran without the rate limit.
        size_t ranged = 0;
        for (const AccessEntry& e : nginx.AccessLog()) {
            ranged += e.uri == "/pkg/patch.exe" && e.range == "bytes=100000-";
        }
        EXPECT_EQ(ranged, runs);
        EXPECT_TRUE(
            Contains(ReadLogLines(), "Patch was not downloaded completely => Continue download"));
        EXPECT_EQ(view.First(), "Đang khởi động Tessel...");
    }
}

TEST_F(PredownloadDownloaderProcessTest, IncompletePackageThatCannotBeFinishedIsDiscarded) {
    FileList("0");
    PublishDownloader(QUILLON_PROGRAM);
    WriteFile(box / "install/patch.exe", "part of a package the server no longer has");
    // The server has no /pkg/patch.exe here, so the download cannot finish.
    StateFile("CheckSum=00000000000000000000000000000000\r\n");
    EXPECT_EQ(ApplyPredownloadedPatch(Context()), 0);
    // The view shows the download message for version v2 while the launcher waits for the
    // downloader.
    EXPECT_EQ(view.First(), "Đang tải bản cập nhật [v2]...");
    EXPECT_EQ(view.Second(), "Vui lòng chờ đợi Quillon tải hoàn tất.");
    // A failed finish discards the partial package and its state file, and nothing runs.
    EXPECT_FALSE(platform::Exists("patch.exe"));
    EXPECT_FALSE(platform::Exists("quillon.dat"));
    EXPECT_TRUE(Records().empty());
}

TEST_F(PredownloadDownloaderProcessTest,
       StalePackageIsRemovedWithItsCompanionsAndTheDownloaderEnded) {
    // The launcher now expects newpatch.exe, so the saved patch.exe is stale.
    FileList("0", "newpatch.exe");
    // patch.exe is a folder with nested content here, so removal has to take a whole tree.
    WriteFile(box / "install/patch.exe/inner/piece.bin", "a folder of the package's name");
    for (const char* companion : {"patch.exe.torrent", "patch.exe.dhtstate", "patch.exe.resume"}) {
        WriteFile(box / ("install/" + std::string(companion)), "x");
    }
    // The state file still names patch.exe, with no Completed flag.
    StateFile("");
    // This installation's downloader and another installation's, both running until ended.
    fs::copy_file(kRecorder, box / "install/quillon.exe");
    platform::CreateDirectory(box / "other");
    fs::copy_file(kRecorder, box / "other/quillon.exe");
    // Keeps each recorder running until something ends it.
    ScopedEnv hang{"ARG_RECORDER_HANG", "1"};
    const int pid = RunProgram("./quillon.exe", {});
    ASSERT_GT(pid, 0);
    const int other = RunProgram(box / "other/quillon.exe", {});
    ASSERT_GT(other, 0);
    // Kills the other installation's downloader when the test leaves, even through a failed
    // assertion. This installation's one is left for the launcher to end.
    const struct EndOnExit {
        int pid;
        ~EndOnExit() { kill(pid, SIGKILL); }
    } endOther{other};
    // Both downloaders are confirmed running before the launcher acts.
    ASSERT_TRUE(WaitFor([&] { return Records().size() == 2; }));
    EXPECT_EQ(ApplyPredownloadedPatch(Context()), 0);
    for (const char* name : {"patch.exe", "patch.exe.torrent", "patch.exe.dhtstate",
                             "patch.exe.resume", "quillon.dat"}) {
        EXPECT_FALSE(platform::Exists(name)) << name;
    }
    // A finished child stays a zombie until reaped. So an ended process is either gone from /proc
    // or shows state Z, the field right after the ") " closing the command name in
    // /proc/<pid>/stat.
    auto ended = [](int id) {
        return !fs::exists("/proc/" + std::to_string(id)) ||
               ReadFile("/proc/" + std::to_string(id) + "/stat").find(") Z") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor([&] { return ended(pid); }));
    // Only the downloader started from this installation folder may be ended.
    EXPECT_FALSE(ended(other)) << "another installation's downloader was ended";
}

TEST_F(PredownloadDownloaderProcessTest, CraftedAddressesAndLongCommandLinesTouchNothing) {
    // An expected package name of ".." too.
    FileList("0", "..");
    WriteFile(box / "keep/precious.txt", "x");
    // Each address's last part is "..", or the whole address is "..". No plain file name comes out
    // of any of them.
    for (const std::string& address : {host + "/pkg/..", host + "/..", std::string("..")}) {
        WriteFile(box / "install/quillon.dat", "[Setting]\r\nAddress=" + address + "\r\n");
        EXPECT_EQ(ApplyPredownloadedPatch(Context()), 0) << address;
        // Nothing was applied or discarded: even the state file survives, and the folder beside
        // the installation stays as it was.
        EXPECT_TRUE(platform::Exists("quillon.dat")) << address;
    }
    EXPECT_EQ(ReadFile(box / "keep/precious.txt"), "x");
    EXPECT_EQ(PackageNameFromAddress("host:1/a/b/patch.exe"), "patch.exe");
    EXPECT_EQ(PackageNameFromAddress("patch.exe"), "patch.exe");
    for (const char* bad : {"", "host/", "host/.", "host/..", "host/C:x"}) {
        EXPECT_EQ(PackageNameFromAddress(bad), "") << bad;
    }

    // A command line of 8 characters or more never applies or discards a package.
    FileList("0", "other.exe");
    fs::copy_file(kRecorder, box / "install/patch.exe");
    StateFile("Completed=1\r\n");
    // Eight characters: the stale patch.exe is left alone.
    commandLine = "12345678";
    EXPECT_EQ(ApplyPredownloadedPatch(Context()), 0);
    EXPECT_TRUE(platform::Exists("patch.exe"));
    // Seven characters: the same stale package is now discarded.
    commandLine = "1234567";
    EXPECT_EQ(ApplyPredownloadedPatch(Context()), 0);
    EXPECT_FALSE(platform::Exists("patch.exe"));  // stale: another name is expected
}

// Whole sessions: the pre-download after a session, and a finished package instead of one.
class PredownloadSessionDownloaderProcessTest : public PredownloadDownloaderProcessTest {
protected:
    void Publish(const std::string& needManual) {
        // v2's files, all stamped with kServerTime.
        WriteVersion(box / "v2", SampleVersion(2), kServerTime);
        PublishDescription d;
        d.versionName = "v2";
        d.newest = box / "v2";
        d.gameFolder = "tarn2/";
        d.downloader = kRecorder;
        // The same values FileList writes by hand, here published through the server tree.
        d.serverConfig = {{"NeedManual", needManual}, {"ManualPatchName", "patch.exe"}};
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
    }
    // wholeRun picks UpdateThreadProc, the full run that can start the pre-download afterwards.
    // Otherwise it picks RunUpdateSession alone. The game is never reported running, and user
    // settings stay inside the sandbox.
    int Session(bool wholeRun) {
        // Set on every call, so each session reports to the fixture's view.
        state.view = &view;
        SessionServices services;
        services.isGameRunning = [] { return false; };
        services.userSettingsPath = [this] { return box / "qrx.ini"; };
        return wholeRun ? UpdateThreadProc(state, services) : RunUpdateSession(state, services);
    }
    SessionState state;
};

TEST_F(PredownloadSessionDownloaderProcessTest, AfterASessionTheDownloaderStartsHidden) {
    Publish("1");
    // The session itself finishes as usual. The downloader is then started in the background.
    EXPECT_EQ(Session(true), UPDATE_RESULT_DONE);
    ASSERT_TRUE(WaitFor([&] { return Records().size() == 1; }));
    EXPECT_NE(Records()[0].find("arg 4\nhide\n"), std::string::npos);
}

TEST_F(PredownloadSessionDownloaderProcessTest, FinishedPackageReplacesTheUpdateAndEndsWith16) {
    Publish("0");
    fs::copy_file(kRecorder, box / "install/patch.exe");
    StateFile("Completed=1\r\nDateTime=" + GetFileTimeText("patch.exe") + "\r\n");
    EXPECT_EQ(Session(false), UPDATE_RESULT_RESTART);
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_FALSE(platform::Exists("game.pak"));  // nothing was downloaded file by file
    // Any URI with a query string would be a usage report, as in the last test. None may be sent
    // here.
    for (const AccessEntry& e : nginx.AccessLog()) {
        EXPECT_EQ(e.uri.find('?'), std::string::npos) << "no report: " << e.uri;
    }
}

TEST_F(PredownloadSessionDownloaderProcessTest, PublishedPreDownloadFetchesThePackageThenRunsIt) {
    // As a publisher does it: the real downloader, its state file provided through [Exists] in
    // the newest version, the package served beside the publication.
    const std::string package = ReadFile(kRecorder);
    VersionFiles v2 = SampleVersion(2);
    // quillon.dat is one of v2's files, so installing v2 writes the downloader's state file with
    // the package's address and checksum.
    v2["quillon.dat"] = "[Setting]\r\nAddress=" + host +
                        "/pkg/patch.exe\r\nSaveFile=patch.exe\r\n" +
                        "CheckSum=" + MD5File(kRecorder) + "\r\n";
    WriteVersion(box / "v2", v2, kServerTime);
    // v3 is one day newer than v2.
    WriteVersion(box / "v3", SampleVersion(3), kServerTime + 86400);
    auto publish = [&](const std::string& version, const char* needManual) {
        PublishDescription d;
        d.versionName = version;
        d.newest = box / version;
        d.gameFolder = "tarn2/";
        d.downloader = QUILLON_PROGRAM;
        if (version == "v2") {
            d.exists = {{"quillon.dat", "File"}};
        }
        d.serverConfig = {{"NeedManual", needManual}, {"ManualPatchName", "patch.exe"}};
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
        // Written after every publish, so the package is served beside each publication.
        WriteFile(nginx.root() + "/pkg/patch.exe", package);
    };
    // Checked and stamped: the downloader's run is over.
    auto completed = [] {
        return ReadIniInt("Completed", "quillon.dat", "Setting", 0) == 1 &&
               !GetFileTimeText("patch.exe").empty() &&
               ReadIniString("DateTime", "quillon.dat", "Setting") == GetFileTimeText("patch.exe");
    };

    // While the package is to be fetched, the downloader gets it in the background.
    publish("v2", "1");
    EXPECT_EQ(Session(true), UPDATE_RESULT_DONE);
    EXPECT_TRUE(platform::Exists("quillon.exe"));
    // The real downloader fetches the whole package, which may take a while.
    ASSERT_TRUE(WaitFor(completed, std::chrono::seconds(60)));
    EXPECT_EQ(ReadFile("patch.exe"), package);
    // The next session leaves the downloader's state file as the downloader wrote it.
    EXPECT_EQ(Session(true), UPDATE_RESULT_DONE);
    EXPECT_TRUE(completed());

    // Once the new version is out, the session runs the package instead of updating file by file.
    publish("v3", "0");
    EXPECT_EQ(Session(false), UPDATE_RESULT_RESTART);
    EXPECT_EQ(Records().size(), 1u);                 // the package ran
    EXPECT_EQ(ReadFile("readme.txt"), "Version 2");  // nothing was updated file by file
    EXPECT_FALSE(platform::Exists("patch.exe"));
    EXPECT_FALSE(platform::Exists("quillon.dat"));
    EXPECT_TRUE(Contains(ReadLogLines(), "Patch was downloaded completely => Start Tessel"));
}

TEST_F(PredownloadSessionDownloaderProcessTest, CommandLineServerFetchesAndStartsNoDownloader) {
    // A session on a command-line server has no server address to take the downloader from:
    // nothing may be asked of a host guessed from "qupdate/quillon.exe.enc".
    Publish("1");
    // The command-line server names tarn2/ as its folder in rootfolder.enc.
    WriteContainer(nginx.root(), "BremGameAU/rootfolder.enc",
                   "[ServerConfig]\r\nZR4Folder=tarn2/\r\n");
    // Moving the tree under BremGameAU makes the command-line URL the only way to reach it.
    ASSERT_EQ(std::rename((nginx.root() + "/tarn2").c_str(),
                          (nginx.root() + "/BremGameAU/tarn2").c_str()),
              0);
    state.commandLine = nginx.Url("BremGameAU/");
    EXPECT_EQ(Session(true), UPDATE_RESULT_DONE);
    // The session never gains a server address of its own.
    EXPECT_TRUE(state.serverAddress.empty());
    EXPECT_FALSE(platform::Exists("quillon.exe"));
    EXPECT_FALSE(platform::Exists("quillon.exe.enc"));
    for (const AccessEntry& e : nginx.AccessLog()) {
        // No request anywhere names quillon, on any path.
        EXPECT_EQ(e.uri.find("quillon"), std::string::npos) << e.uri;
    }
    EXPECT_TRUE(Records().empty());
    // FetchDownloader returns 1 with the fixture's server address, and 0 once it is empty.
    EXPECT_EQ(FetchDownloader(Context()), 1);  // with a server address it does fetch
    serverAddress.clear();
    EXPECT_EQ(FetchDownloader(Context()), 0);
}

// Programs that cannot start here: a Windows program with no runner, bytes that are no
// program, a script whose interpreter is missing.
const std::array<const char*, 3> kNotStartable{"MZ\x90 a Windows program", "plain text\n",
                                               "#!/nonexistent/interpreter\n"};

TEST_F(PredownloadDownloaderProcessTest, PackageThatCannotStartStaysWithItsStateFile) {
    FileList("0");
    for (const char* content : kNotStartable) {
        SCOPED_TRACE(content);
        WriteFile(box / "install/patch.exe", content);
        // Rewritten for each content, so DateTime matches that content's file time.
        StateFile("Completed=1\r\nDateTime=" + GetFileTimeText("patch.exe") + "\r\n");
        EXPECT_EQ(ApplyPredownloadedPatch(Context()), 0);
        // A package that fails to start is kept as it was, with Completed still 1. The failure is
        // logged, not the success line.
        EXPECT_EQ(ReadFile(box / "install/patch.exe"), content);
        EXPECT_EQ(ReadIniInt("Completed", "quillon.dat", "Setting", 0), 1);
        const std::vector<std::string> log = ReadLogLines();
        EXPECT_TRUE(Contains(log, "Start Tessel [patch.exe] => Failed"));
        EXPECT_FALSE(Contains(log, "Patch was downloaded completely => Start Tessel"));
    }
}

TEST_F(PredownloadDownloaderProcessTest, DownloaderThatCannotStartKeepsThePartialPackage) {
    FileList("0");
    for (const char* content : kNotStartable) {
        SCOPED_TRACE(content);
        // The unstartable bytes are published as the downloader.
        WriteFile(box / "downloader", content);
        PublishDownloader(box / "downloader");
        (void)platform::RemoveFile("quillon.exe");
        WriteFile(box / "install/patch.exe", "the first half");
        StateFile("CheckSum=00000000000000000000000000000000\r\n");
        // The partial package and its state file stay when the downloader cannot start.
        EXPECT_EQ(ApplyPredownloadedPatch(Context()), 0);
        EXPECT_EQ(ReadFile(box / "install/patch.exe"), "the first half");
        EXPECT_TRUE(platform::Exists("quillon.dat"));
        EXPECT_TRUE(Contains(ReadLogLines(), "Start Quillon [quillon.exe] => Failed"));
    }
}

TEST_F(PredownloadSessionDownloaderProcessTest, PackageThatCannotStartLetsTheSessionGoOn) {
    Publish("0");
    WriteFile(box / "install/patch.exe", kNotStartable[0]);
    StateFile("Completed=1\r\nDateTime=" + GetFileTimeText("patch.exe") + "\r\n");
    // With the package unable to start, the session updates file by file, and game.pak appears.
    EXPECT_EQ(Session(false), UPDATE_RESULT_DONE);
    EXPECT_TRUE(platform::Exists("game.pak"));  // updated file by file
    EXPECT_EQ(ReadFile(box / "install/patch.exe"), kNotStartable[0]);
    EXPECT_TRUE(platform::Exists("quillon.dat"));
}

TEST_F(PredownloadDownloaderProcessTest, UsageReportCarriesEveryFieldInBrackets) {
    // Sends a report with these values and returns 1.
    EXPECT_EQ(SendUsageReport("FAILED", 12, 3456, "v2"), 1);
    // The report may reach nginx after the call returns, so the test waits for it.
    ASSERT_TRUE(nginx.WaitForRequests(1));
    // Each value sits inside angle brackets. mc is the MD5 of this machine's MAC address.
    const std::string expected = "/rpt.html?pd=<LCH>&rt=<1>&mc=<" + MD5String(GetMacAddress()) +
                                 ">&gc=<ZR4>&vs=<v2>&rs=<FAILED>&rtm=<12>&sz=<3456>";
    EXPECT_EQ(nginx.AccessLog().at(0).uri, expected);
    // Builds the same URL on the deployment's report address that SetUp pointed at rpt.html.
    EXPECT_EQ(UsageReportUrl("OK", 0, 0, "v2"), nginx.Url("rpt.html") + "?pd=<LCH>&rt=<1>&mc=<" +
                                                    MD5String(GetMacAddress()) +
                                                    ">&gc=<ZR4>&vs=<v2>&rs=<OK>&rtm=<0>&sz=<0>");
}

}  // namespace

#endif
