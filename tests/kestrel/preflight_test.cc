// The checks before an update's first download: an update that cannot fit, or cannot write a
// target, ends before anything is fetched or changed, and says what to do; a file list whose size
// keys say nothing true is no reason to refuse an update that fits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>

#include "common/disk_reserve.h"
#include "common/files.h"
#include "common/platform/fs.h"
#include "kestrel/session/session.h"
#include "kestrel/updater/updater.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/publish_versions.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/small_fs.h"
#include "tests/support/versions.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr long long kTimeV1 = 1600000020;
constexpr long long kTimeV2 = 1600100040;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr size_t kMovie = 6 << 20;

class ScopedReserve {
public:
    explicit ScopedReserve(uint64_t bytes) { SetFreeSpaceReserveForTesting(bytes); }
    ~ScopedReserve() { SetFreeSpaceReserveForTesting(0); }
};

// The sample game, whose newer version brings a large new file.
VersionFiles Version(int version) {
    VersionFiles files = SampleVersion(version);
    if (version >= 2) {
        files["data/movie.bik"] = RandomBytes(kMovie, 61);
    }
    return files;
}

class PreflightSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteVersion(box / "v1", Version(1), kTimeV1);
        WriteVersion(box / "v2", Version(2), kTimeV2);
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        ASSERT_EQ(PublishVersions(nginx.root(), "v2", box / "v2", {box / "v1"}), "");
        deployment.emplace(LoopbackDeployment(nginx.port(), nginx.Url("rpt.html")));
    }
    // A session in `folder`, which holds version 1 and the launcher's folders.
    int Run(const std::string& folder, RecordingView& view, bool install = true) {
        if (install) {
            WriteVersion(folder, Version(1), kTimeV1);
        }
        platform::CreateDirectory(folder + "/logs");
        platform::CreateDirectory(folder + "/update");
        ScopedCurrentDirectory cwd(folder);
        SessionState state;
        state.view = &view;
        SessionServices services;
        services.isGameRunning = [] { return false; };
        services.userSettingsPath = [this] { return box / "qrx.ini"; };
        return RunUpdateSession(state, services);
    }
    // The requests for game files (whole files and patches) so far.
    size_t GameFileRequests() const {
        size_t count = 0;
        for (const AccessEntry& e : nginx.AccessLog()) {
            count += e.uri.rfind("/tarn2/update/", 0) == 0 || e.uri.rfind("/tarn2/patch/", 0) == 0;
        }
        return count;
    }
    bool IsVersion(const std::string& folder, int version, std::string& difference) const {
        return SameTree(folder, Version(version), version == 1 ? kTimeV1 : kTimeV2,
                        {"logs", "update", "kestrel.sls", "kestrel.fls"}, difference);
    }
    // Every game file as version 1 has it, but for the one the new list removes: the check
    // removes files (and corrects the times of unchanged ones) as it classifies, before the
    // checks that need the classification.
    bool IsVersion1AfterTheCheck(const std::string& folder, std::string& difference) const {
        VersionFiles files = Version(1);
        files.erase("data/old_only.dat");
        return SameTree(folder, files, -1, {"logs", "update", "kestrel.sls", "kestrel.fls"},
                        difference);
    }

    Sandbox box;
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    std::optional<ScopedDeployment> deployment;
    ScopedReserve reserve{kMiB};
};

TEST_F(PreflightSessionTest, UpdateThatCannotFitEndsBeforeAnyDownloadAndSaysHowMuchToFree) {
    // Version 1 fits, the new file once fits too, but not its container beside it.
    SmallFileSystem small(10 * kMiB);
    REQUIRE_SMALL_FILE_SYSTEM(small);
    RecordingView view;
    ASSERT_EQ(Run(small / "install", view), UPDATE_RESULT_FAILED);
    const std::string first = view.First();
    const std::string head = "Cần thêm ";
    const std::string tail = " MB dung lượng trống trên ổ đĩa.";
    ASSERT_GT(first.size(), head.size() + tail.size()) << first;
    ASSERT_EQ(first.compare(0, head.size(), head), 0) << first;
    ASSERT_EQ(first.compare(first.size() - tail.size(), tail.size(), tail), 0) << first;
    const std::string amount = first.substr(head.size(), first.size() - head.size() - tail.size());
    ASSERT_EQ(amount.find_first_not_of("0123456789"), std::string::npos) << first;
    const uint64_t more = std::stoull(amount);
    EXPECT_GT(more, 0u);
    EXPECT_EQ(view.Second(), "Vui lòng giải phóng ổ đĩa chứa trò chơi rồi thử lại.");
    EXPECT_TRUE(Contains(ReadLogLinesIn(small / "install"),
                         "Check free space => Failed: need " + amount + " MB more"));
    EXPECT_EQ(GameFileRequests(), 0u);
    std::string difference;
    EXPECT_TRUE(IsVersion1AfterTheCheck(small / "install", difference)) << difference;

    // With as much more room as the line asked for, the same update goes through.
    SmallFileSystem larger(10 * kMiB + more * kMiB);
    REQUIRE_SMALL_FILE_SYSTEM(larger);
    RecordingView again;
    ASSERT_EQ(Run(larger / "install", again), UPDATE_RESULT_DONE) << again.First();
    EXPECT_TRUE(IsVersion(larger / "install", 2, difference)) << difference;
}

TEST_F(PreflightSessionTest, TargetFolderThatTakesNoWritesEndsBeforeAnyDownload) {
    // The game's data folder lies on a medium that takes no writes.
    SmallFileSystem data(16 * kMiB);
    REQUIRE_SMALL_FILE_SYSTEM(data);
    const std::string install = box / "install";
    fs::create_directories(install);
    fs::create_directory_symlink(data.path(), install + "/data");
    WriteVersion(install, Version(1), kTimeV1);  // writes through the link while it may
    ASSERT_TRUE(data.RemountReadOnly());
    RecordingView view;
    ASSERT_EQ(Run(install, view, false), UPDATE_RESULT_FAILED);
    EXPECT_EQ(view.First(), "Không thể ghi vào thư mục [data].");
    EXPECT_EQ(view.Second(), "Vui lòng kiểm tra quyền ghi vào thư mục trò chơi.");
    EXPECT_TRUE(Contains(ReadLogLinesIn(install), "Check write access [data] => Failed"));
    EXPECT_EQ(GameFileRequests(), 0u);
    // Every file as it was, the one the new list drops included: the check could not remove it
    // from that folder either. (The files are read through the folder's link.)
    for (const auto& [name, content] : Version(1)) {
        EXPECT_TRUE(ReadFile(install + "/" + name) == content) << name;
    }
}

// The check on a file list written by hand.
class PreflightUpdater : public CUpdater {
public:
    PreflightUpdater() : CUpdater(nullptr) {
        m_serverUrl = "http://server/tarn2/";
        m_updateFolder = "update/";
    }
};

TEST(ParseSizeKeyTest, OnlyDecimalByteCountsAreSizes) {
    const std::array<std::pair<const char*, std::optional<uint64_t>>, 9> cases{{
        {"0", 0},
        {"1048576", 1048576},
        {"999999999999999999", 999999999999999999ULL},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"12 MB", std::nullopt},
        {"0x10", std::nullopt},
        {"99999999999999999999", std::nullopt},
    }};
    for (const auto& [text, size] : cases) {
        EXPECT_EQ(ParseSizeKey(text), size) << text;
    }
}

TEST(PreflightListTest, SizeKeysThatSayNothingTrueNeverRefuseAnUpdateThatFits) {
    Sandbox install;
    ScopedCurrentDirectory cwd(install.path());
    platform::CreateDirectory("logs");
    platform::CreateDirectory("update");
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
    ASSERT_TRUE(platform::FileSystemSpace(".", freeBytes, totalBytes));
    ScopedReserve reserve(kMiB);
    const std::string larger = std::to_string(totalBytes + 1);  // more than the whole disk
    WriteFile(install / "update/filelist.ini",
              "[ServerConfig]\r\nVersionName=2\r\n"
              "[missing.dat]\r\nMethod=Update\r\n"
              "[negative.dat]\r\nMethod=Update\r\nFileSize=-5\r\nPackedSize=-1\r\n"
              "[words.dat]\r\nMethod=Update\r\nFileSize=twelve\r\nPackedSize=12 KB\r\n"
              "[absurd.dat]\r\nMethod=Update\r\nFileSize=" +
                  larger + "\r\nPackedSize=" + larger +
                  "\r\n"
                  "[huge.dat]\r\nMethod=Update\r\nFileSize=999999999999999999999999\r\n"
                  "[fits.dat]\r\nMethod=Update\r\nFileSize=1000\r\nPackedSize=900\r\n");
    PreflightUpdater updater;
    ASSERT_TRUE(updater.CheckFileList());
    ASSERT_EQ(updater.UpdateList().size(), 6u);
    const CUpdater::Preflight preflight = updater.CheckBeforeUpdate();
    EXPECT_TRUE(preflight.ok) << preflight.firstLine;
    // What the list did not say truly is said in the log, not guessed.
    EXPECT_TRUE(Contains(ReadLogLines(),
                         "Check free space => Partly: 10 sizes are missing from the file list or "
                         "cannot be true"));
}

}  // namespace
