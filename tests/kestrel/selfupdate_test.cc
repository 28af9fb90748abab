// The self-update branch: new launcher files fetched into the work folder, the helper written
// from the program's resources and started with their paths; every failure step shows its
// lines, logs its line and starts nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/resource.h"
#include "kestrel/updater/session_link.h"
#include "kestrel/updater/updater.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/recording_view.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The time written into every entry's DateTime key, as seconds summed and scaled by ten million;
// the main test expects the unpacked file to carry back this same text.
constexpr uint64_t kListedTime = (11644473600ULL + 1600000020ULL) * 10000000ULL;

class SelfUpdater : public CUpdater {
public:
    // The folder "files/" makes the updater fetch each entry from tarn2/files/<name>, the path
    // where Entry places its container.
    SelfUpdater(const std::string& serverUrl, const SessionLink& session)
        : CUpdater(session, nullptr, UpdateHost{}) {
        m_serverUrl = serverUrl;
        m_updateFolder = "files/";
    }
};

// Members are built in declaration order, so `box` exists before `cwd` moves into it, and the
// relative folders made in SetUp land inside the sandbox.
class SelfUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
        platform::CreateDirectory(box / "records");
        // The helper this test program carries: a recorder of its arguments.
        helper = ReadFile(KESTREL_TEST_BIN_DIR "/arg_recorder");
        // The recorder's bytes become the resource that the branch writes out as update/engine.dat
        // and starts; TearDown unregisters it so that no test inherits it.
        RegisterResource("DATA", 185, reinterpret_cast<const unsigned char*>(helper.data()),
                         helper.size());
    }
    void TearDown() override { UnregisterResource("DATA", 185); }

    // MD5File takes a path, so the content goes through a scratch file; the sum is the CheckSum
    // the branch compares with what it unpacked.
    std::string Digest(const std::string& content) {
        WriteFile(box / "digest.tmp", content);
        return MD5File(box / "digest.tmp");
    }
    // A self-update entry, its installed old file and (unless `served` is empty) its container.
    std::string Entry(const std::string& name, const std::string& content, bool serve = true,
                      const std::string& checkSum = "") {
        // The installed old file lets a test see that the branch writes only into the work folder
        // and never over the installed copy.
        WriteFile(box / name, "old " + name);
        if (serve) {
            WriteContainer(nginx.root(), "tarn2/files/" + name, content);
        }
        // With no checkSum given, the entry carries the true digest of `content`; passing one lets
        // a case list a digest the served file cannot match.
        return "[" + name +
               "]\r\nMethod=SelfUpdate\r\nDateTime=" + FormatFileTimeText(kListedTime) +
               "\r\nCheckSum=" + (checkSum.empty() ? Digest(content) : checkSum) + "\r\n";
    }
    // Each call writes a fresh list and builds a new link and updater, while the view and the stop
    // flag stay shared across calls; the list must parse before the branch runs.
    int Run(const std::string& entries) {
        WriteFile(box / "update/filelist.ini", "[ServerConfig]\r\nVersionName=2\r\n" + entries);
        const SessionLink session(view, stop);
        SelfUpdater updater(nginx.Url("tarn2/"), session);
        EXPECT_TRUE(updater.CheckFileList());
        return updater.RunSelfUpdateBranch();
    }

    Sandbox box;
    ScopedCurrentDirectory cwd{box.path()};
    // The recorder writes its record into the records folder that SetUp creates; tests wait for
    // that file to appear.
    ScopedEnv out{"ARG_RECORDER_OUT", box / "records/helper"};
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    RecordingView view;
    // The session link reads this flag; a nonzero value before the first item ends the branch with
    // 17, no request and no message.
    std::atomic<int> stop{0};
    std::string helper;
};

TEST_F(SelfUpdateTest, StartsTheHelperWithTheNewFilesInListOrder) {
    // A return of 16 is what the tests get once the helper was started; every failure case here
    // returns 17.
    ASSERT_EQ(Run(Entry("kestrel", "new launcher") + Entry("engine.cfg", "new settings")), 16);
    ASSERT_TRUE(WaitFor([&] { return platform::Exists(box / "records/helper"); }));
    const std::string record = ReadFile(box / "records/helper");
    // The recorder writes each argument's length before it: "update\kestrel" is 6 + 1 + 7 = 14
    // characters and "update\engine.cfg" is 6 + 1 + 10 = 17, with the arguments in list order.
    EXPECT_NE(record.find("arg 14\nupdate\\kestrel\narg 17\nupdate\\engine.cfg\n"),
              std::string::npos)
        << record;
    // The helper's working folder is recorded the same way, as its length followed by the path,
    // and it must be the sandbox.
    EXPECT_NE(record.find("cwd " + std::to_string(box.path().size()) + "\n" + box.path()),
              std::string::npos);
    // The new files wait unpacked in the work folder with their listed times; the installed
    // ones are untouched.
    EXPECT_EQ(ReadFile(box / "update/kestrel"), "new launcher");
    EXPECT_EQ(GetFileTimeText(box / "update/kestrel"), FormatFileTimeText(kListedTime));
    EXPECT_EQ(ReadFile(box / "kestrel"), "old kestrel");
    // The helper written from the resource must carry the owner's execute bit, or it could not be
    // started.
    EXPECT_NE(platform::Stat(box / "update/engine.dat").mode & 0100, 0u);
    const auto log = ReadLogLines();
    EXPECT_TRUE(Contains(log, "Download selfupdate file [kestrel] => Success"));
    EXPECT_TRUE(Contains(log, "Download selfupdate file [engine.cfg] => Success"));
    const auto bars = view.BarEvents();
    // One overall step per self-update entry: two entries give two steps.
    EXPECT_EQ(std::count(bars.begin(), bars.end(), "overall stepit"), 2);
}

TEST_F(SelfUpdateTest, EveryFailureStepShowsItsLinesAndStartsNothing) {
    struct Case {
        const char* name;
        std::function<std::string()> entries;
        const char* first;
        const char* log;
    };
    const std::vector<Case> cases{
        {"download", [&] { return Entry("kestrel", "x", false); },
         "Tải tập tin [kestrel] thất bại.", "Download selfupdate file [kestrel] => Failed"},
        {"not a container",
         [&] {
             const std::string entry = Entry("kestrel", "x");
             WriteFile(nginx.root() + "/tarn2/files/kestrel", "not a container");
             return entry;
         },
         "Tập tin [kestrel] đã bị lỗi.", "Unpack selfupdate file [kestrel] => Failed"},
        {"content differing from its digest",
         [&] { return Entry("kestrel", "x", true, "0123456789abcdef0123456789abcdef"); },
         "Tập tin [kestrel] đã bị lỗi.", "Unpack selfupdate file [kestrel] => Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty work folder, so an engine.dat left by an earlier case
        // cannot satisfy the check below.
        RemoveFolderTree("update");
        platform::CreateDirectory("update");
        EXPECT_EQ(Run(c.entries()), 17);
        EXPECT_EQ(view.First(), c.first);
        EXPECT_EQ(view.Second(), "Quá trình tự động nâng cấp thất bại.");
        EXPECT_EQ(ReadLogLines().back(), c.log);
        // On every failure the helper is never written out, let alone started.
        EXPECT_FALSE(platform::Exists("update/engine.dat"));
    }
}

TEST_F(SelfUpdateTest, MissingHelperFailsAfterEveryFileWasUnpacked) {
    UnregisterResource("DATA", 185);
    EXPECT_EQ(Run(Entry("kestrel", "a") + Entry("other", "b")), 17);
    // The "other" entry still unpacked, so the helper is written only after every listed file is
    // in place.
    EXPECT_EQ(view.First(), "Tạo tập tin [engine.dat] thất bại.");
    EXPECT_EQ(ReadFile(box / "update/other"), "b");
    const auto log = ReadLogLines();
    EXPECT_TRUE(Contains(log, "Download selfupdate file [other] => Success"));
    EXPECT_EQ(log.back(), "Extract selfupdate file [engine.dat] => Failed");
}

TEST_F(SelfUpdateTest, HelperThatCannotStartFails) {
    // sizeof counts the closing null, which is why one is subtracted below.
    static const unsigned char kNotAProgram[] = "not a program";
    RegisterResource("DATA", 185, kNotAProgram, sizeof kNotAProgram - 1);
    EXPECT_EQ(Run(Entry("kestrel", "a")), 17);
    EXPECT_EQ(view.First(), "Thực thi tập tin [engine.dat] thất bại.");
    EXPECT_EQ(ReadLogLines().back(), "Execute selfupdate file [engine.dat] => Failed");
}

TEST_F(SelfUpdateTest, TheSameSelfUpdateAskedForAgainAfterTheRestartFails) {
    // The helper ran (here it only records) but the entry did not become current: the restarted
    // launcher finds the same self-update in the list and must not restart once more.
    const std::string entries = Entry("kestrel", "new launcher");
    ASSERT_EQ(Run(entries), 16);
    ASSERT_TRUE(WaitFor([&] { return platform::Exists(box / "records/helper"); }));
    ASSERT_TRUE(platform::RemoveFile(box / "records/helper"));
    const size_t requests = nginx.AccessLog().size();

    // The same entry asked for a second time fails at the execute step rather than starting the
    // helper once more.
    EXPECT_EQ(Run(entries), 17);
    EXPECT_EQ(view.First(), "Thực thi tập tin [engine.dat] thất bại.");
    EXPECT_EQ(view.Second(), "Quá trình tự động nâng cấp thất bại.");
    EXPECT_EQ(ReadLogLines().back(), "Execute selfupdate file [engine.dat] => Failed");
    EXPECT_EQ(nginx.AccessLog().size(), requests);  // nothing fetched again

    // A newer self-update published meanwhile is another matter.
    EXPECT_EQ(Run(Entry("kestrel", "newer launcher")), 16);
    EXPECT_TRUE(WaitFor([&] { return platform::Exists(box / "records/helper"); }));
}

TEST_F(SelfUpdateTest, StopBeforeAnItemEndsSilently) {
    // The flag is already set before Run, so the branch stops before its first item.
    stop = 1;
    EXPECT_EQ(Run(Entry("kestrel", "a")), 17);
    EXPECT_EQ(view.First(), "");
    EXPECT_TRUE(nginx.AccessLog().empty());
}

}  // namespace
