// What a broken or hostile server cannot do to a download: hold it past a stop, trickle it for
// hours, send more than it announced, or fill the disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "common/disk_reserve.h"
#include "common/http.h"
#include "common/platform/fs.h"
#include "tests/support/fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/small_fs.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Long enough for any of these requests to end by themselves once they end at all; a request
// still running after it has hung.
constexpr auto kWatchdog = 20s;

class ScopedFloorWindow {
public:
    explicit ScopedFloorWindow(std::chrono::milliseconds window) {
        SetSpeedFloorWindowForTesting(window);
    }
    ~ScopedFloorWindow() { SetSpeedFloorWindowForTesting(0ms); }
};

class ScopedTimeBound {
public:
    explicit ScopedTimeBound(std::chrono::milliseconds bound) {
        SetRequestTimeBoundForTesting(bound);
    }
    ~ScopedTimeBound() { SetRequestTimeBoundForTesting(0ms); }
};

class ScopedReserve {
public:
    explicit ScopedReserve(uint64_t bytes) { SetFreeSpaceReserveForTesting(bytes); }
    ~ScopedReserve() { SetFreeSpaceReserveForTesting(0); }
};

// Runs `request` on a thread of its own, as the session's worker does, with `stop` as that
// thread's stop flag.
template <typename Request>
std::future<bool> RunWithStopFlag(const std::atomic<int>& stop, Request request) {
    return std::async(std::launch::async, [&stop, request] {
        const TransferStopScope scope(stop);
        return request();
    });
}

TEST(TransferStopTest, StopEndsARequestWhateverTheServerDoes) {
    // A body trickled at two bytes a second passes the stall guard, and a server that never
    // answers holds a request until the guard gives up; neither calls the session's callback,
    // which a configuration download does not even have.
    Sandbox box;
    const auto download = [&](const std::string& url) {
        return DownloadFile(box / "rootfolder.enc", "", url, nullptr);
    };
    const auto stamp = [](const std::string& url) {
        return !GetLastModifiedStamp(url, "").empty();
    };
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::function<bool(const std::string&)> request;
    };
    const Case cases[] = {
        {"trickled body", ScriptedReply::Trickle(100000, "xx", 1000ms), download},
        {"no answer, download", ScriptedReply::NeverAnswer(), download},
        {"no answer, Last-Modified", ScriptedReply::NeverAnswer(), stamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.reply);
        ASSERT_TRUE(server.listening());
        std::atomic<int> stop{0};
        const std::string url = server.Url("rootfolder.enc");
        auto result = RunWithStopFlag(stop, [&] { return c.request(url); });
        ASSERT_TRUE(server.WaitForRequests(1));
        std::this_thread::sleep_for(300ms);  // under way
        stop = 1;
        ASSERT_EQ(result.wait_for(kWatchdog), std::future_status::ready);
        EXPECT_FALSE(result.get());
    }
}

TEST(TransferStopTest, AfterAStopNoRequestIsSent) {
    ScriptedServer server(ScriptedReply::Ok("probe"));
    ASSERT_TRUE(server.listening());
    Sandbox box;
    std::atomic<int> stop{1};
    auto download = RunWithStopFlag(stop, [&] {
        return DownloadFile(box / "probe", "", server.Url("detectfile.enc"), nullptr);
    });
    EXPECT_FALSE(download.get());
    EXPECT_TRUE(server.Requests().empty());
}

TEST(SpeedFloorTest, TrickleUnderTheFloorFailsAndANormalPaceDoesNot) {
    const ScopedFloorWindow window(1000ms);
    Sandbox box;
    {
        // 2 bytes a second: never a stall, yet it would take 14 hours.
        ScriptedServer server(ScriptedReply::Trickle(100000, "xx", 500ms));
        ASSERT_TRUE(server.listening());
        std::atomic<int> stop{0};
        auto download = RunWithStopFlag(
            stop, [&] { return DownloadFile(box / "slow", "", server.Url("a.pak"), nullptr); });
        ASSERT_EQ(download.wait_for(kWatchdog), std::future_status::ready);
        EXPECT_FALSE(download.get());
    }
    {
        // 8 KiB every 100 ms (80 KiB/s) for three seconds: several windows, all above the floor.
        const std::string unit(8192, 'p');
        ScriptedServer server(ScriptedReply::Trickle(30 * unit.size(), unit, 100ms));
        ASSERT_TRUE(server.listening());
        EXPECT_TRUE(DownloadFile(box / "paced", "", server.Url("b.pak"), nullptr));
        EXPECT_EQ(platform::Stat(box / "paced").size, 30 * unit.size());
    }
}

TEST(SpeedFloorTest, TheReceiversOwnPausesDoNotCount) {
    // The downloader's rate limit pauses in its block handler; a limit below the floor must not
    // fail its own transfer.
    const ScopedFloorWindow window(500ms);
    const std::string body = RandomBytes(4 * 65536, 7);
    ScriptedServer server(ScriptedReply::Ok(body));
    ASSERT_TRUE(server.listening());
    size_t received = 0;
    const StreamResult result = HttpGetStream(
        server.Url("pkg"), {}, [](long status, bool, uint64_t) { return status == 200; },
        [&](const char*, size_t size) {
            received += size;
            std::this_thread::sleep_for(700ms);
            return true;
        });
    EXPECT_EQ(result, StreamResult::Complete);
    EXPECT_EQ(received, body.size());
}

TEST(DownloadBoundsTest, BodyLongerThanItsContentLengthFailsAndLeavesNothing) {
    // A Content-Length of 100 beside a chunked body that never ends.
    Sandbox box;
    ScriptedServer server(ScriptedReply::EndlessChunked(100));
    ASSERT_TRUE(server.listening());
    std::atomic<int> stop{0};
    auto download = RunWithStopFlag(
        stop, [&] { return DownloadFile(box / "a.pak", "", server.Url("a.pak"), nullptr); });
    ASSERT_EQ(download.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_FALSE(download.get());
    EXPECT_FALSE(platform::Exists(box / "a.pak"));
}

TEST(DownloadBoundsTest, EndlessBodyStopsAtTheFreeSpaceReserveAndIsRemoved) {
    SmallFileSystem disk(16 << 20);
    REQUIRE_SMALL_FILE_SYSTEM(disk);
    constexpr uint64_t kReserve = 4 << 20;
    const ScopedReserve reserve(kReserve);
    // Announces 1 GiB and sends it as fast as the client takes it.
    ScriptedServer server(ScriptedReply::Trickle(1ULL << 30, std::string(65536, 'z'), 0ms));
    ASSERT_TRUE(server.listening());
    const struct {
        const char* what;
        bool existed;  // a file the download overwrites is kept; one it made is removed
    } cases[] = {{"a file the download makes", false}, {"a file that was there", true}};
    for (const auto& [what, existed] : cases) {
        SCOPED_TRACE(what);
        if (existed) {
            WriteFile(disk / "a.pak", "");
        }
        const uint64_t freeBefore = disk.FreeBytes();
        std::atomic<int> stop{0};
        auto download = RunWithStopFlag(
            stop, [&] { return DownloadFile(disk / "a.pak", "", server.Url("a.pak"), nullptr); });
        ASSERT_EQ(download.wait_for(kWatchdog), std::future_status::ready);
        EXPECT_FALSE(download.get());
        if (!existed) {
            EXPECT_FALSE(platform::Exists(disk / "a.pak"));
            EXPECT_EQ(disk.FreeBytes(), freeBefore);
            continue;
        }
        // What the body wrote stays, and shows that the writes stopped short of the reserve:
        // the disk never ran fuller than that while the body flowed.
        const uint64_t written = platform::Stat(disk / "a.pak").size;
        EXPECT_LE(written, freeBefore - kReserve);
        EXPECT_GT(written, freeBefore - kReserve - (1 << 20)) << "it stopped long before";
        EXPECT_TRUE(platform::RemoveFile(disk / "a.pak"));
    }
}

TEST(DownloadLimitsTest, AnnouncedSizeOverTheBoundFailsBeforeTheBody) {
    // An endless body announced as 1 GiB: the small file's bound refuses it from its headers,
    // before a byte of it is written; the same answer within the bound is taken.
    Sandbox box;
    ScriptedServer endless(ScriptedReply::Trickle(1ULL << 30, std::string(65536, 'z'), 0ms));
    ASSERT_TRUE(endless.listening());
    std::atomic<int> stop{0};
    auto download = RunWithStopFlag(stop, [&] {
        return DownloadFile(box / "a.minisig", "", endless.Url("a.minisig"), nullptr,
                            DownloadLimits{16 * 1024, 0s});
    });
    ASSERT_EQ(download.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_FALSE(download.get());
    EXPECT_FALSE(platform::Exists(box / "a.minisig"));

    ScriptedServer small(ScriptedReply::Ok(std::string(16 * 1024, 's')));
    ASSERT_TRUE(small.listening());
    EXPECT_TRUE(DownloadFile(box / "b.minisig", "", small.Url("b.minisig"), nullptr,
                             DownloadLimits{16 * 1024, 0s}));
    EXPECT_EQ(platform::Stat(box / "b.minisig").size, 16u * 1024);
}

TEST(DownloadLimitsTest, TotalTimeEndsATrickleJustAboveTheFloorAndHeadersWithoutEnd) {
    // 1.5 KB a second passes the speed floor for good; the total time bound still ends it. So it
    // does for an answer whose header lines never end, which no floor watches.
    const ScopedFloorWindow window(500ms);
    const ScopedTimeBound bound(1500ms);
    Sandbox box;
    const auto download = [&](const std::string& url) {
        return DownloadFile(box / "filelist.enc", "", url, nullptr,
                            DownloadLimits{0, kFileListRequestTime});
    };
    const auto stamp = [](const std::string& url) {
        return !GetLastModifiedStamp(url, "").empty();
    };
    const auto hit = [](const std::string& url) { return HitUrl(url, ""); };
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::function<bool(const std::string&)> request;
    };
    const auto endlessHeaders = [] {
        ScriptedReply reply =
            ScriptedReply::Raw("HTTP/1.1 200 OK\r\n", ScriptedReply::After::Repeat);
        reply.repeat = "X-Pad: more\r\n";
        reply.every = 100ms;
        return reply;
    };
    const Case cases[] = {
        {"trickled body", ScriptedReply::Trickle(1 << 20, std::string(384, 't'), 250ms), download},
        {"endless headers, Last-Modified", endlessHeaders(), stamp},
        {"endless headers, a report", endlessHeaders(), hit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.reply);
        ASSERT_TRUE(server.listening());
        std::atomic<int> stop{0};
        const std::string url = server.Url("tarn2/filelist.enc");
        auto result = RunWithStopFlag(stop, [&] { return c.request(url); });
        ASSERT_EQ(result.wait_for(kWatchdog), std::future_status::ready);
        EXPECT_FALSE(result.get());
    }
}

}  // namespace
