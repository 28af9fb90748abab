// The HTTP operations over the system's own client (WinINet) against nginx on the Linux side,
// reached on loopback; the fixture's server gives files only to the host update.test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/http.h"
#include "common/platform/fs.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::Sandbox;

// The Windows path of a folder of the build (Wine shows the POSIX root as drive Z:).
std::string ServerFolder() { return "Z:" + platform::NativePath(NGINX_FIXTURE_DIR); }

std::string Url(const std::string& path) {
    std::string port = testing_support::ReadFile(ServerFolder() + "\\port");
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) {
        port.pop_back();
    }
    return "http://127.0.0.1:" + port + "/" + path;
}

std::string Served(const std::string& path) {
    return testing_support::ReadFile(ServerFolder() + "\\root\\" + platform::NativePath(path));
}

class RecordingCallback : public IStatusCallback {
public:
    bool OnCheckFile(const std::string&) override { return true; }
    bool OnProgress(uint64_t received, uint64_t total) override {
        last = received;
        announced = total;
        return true;
    }
    uint64_t last = 0;
    uint64_t announced = 0;
};

TEST(WindowsHttp, DownloadNamesTheHostAndGetsTheWholeFile) {
    Sandbox box;
    struct Case {
        std::string host;
        std::string path;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"update.test", "files/block.bin", true},
        {"", "files/block.bin", false},  // the URL's own host: nginx's default server, 404
        {"update.test", "files/missing.bin", false},
    };
    for (const Case& c : cases) {
        const std::string local = box / "download.bin";
        RecordingCallback progress;
        EXPECT_EQ(DownloadFile(local, c.host, Url(c.path), &progress), c.ok) << c.host << c.path;
        if (c.ok) {
            EXPECT_TRUE(testing_support::ReadFile(local) == Served(c.path));  // 200000 bytes
            EXPECT_EQ(progress.last, 200000u);
            EXPECT_EQ(progress.announced, 200000u);
        }
        (void)platform::RemoveFile(local);
    }
}

TEST(WindowsHttp, LastModifiedIsTheServedFilesTime) {
    DateTimeRecord record;
    ASSERT_TRUE(QueryLastModified("update.test", Url("files/block.bin"), record));
    EXPECT_EQ(record.year, 2019);
    EXPECT_EQ(record.month, 5);
    EXPECT_EQ(record.day, 4);
    EXPECT_EQ(record.dayOfWeek, 6);  // a Saturday
    EXPECT_EQ(record.hour, 3);
    EXPECT_EQ(record.minute, 2);
    EXPECT_EQ(record.second, 1);
    EXPECT_EQ(GetLastModifiedStamp(Url("files/block.bin"), "update.test"), "20190504030201");
    EXPECT_FALSE(QueryLastModified("", Url("files/block.bin"), record));
}

TEST(WindowsHttp, HitUrlNeedsAnAnswer) {
    EXPECT_TRUE(HitUrl(Url("files/block.bin"), "update.test"));
    EXPECT_FALSE(HitUrl("http://127.0.0.1:1/nothing", ""));
    EXPECT_FALSE(HitUrl("no-scheme/file", ""));
}

TEST(WindowsHttp, StreamDeliversStatusLengthAndBody) {
    long status = 0;
    uint64_t length = 0;
    std::string body;
    const StreamResult result = HttpGetStream(
        Url("files/block.bin"), {"Host: update.test"},
        [&](long s, bool hasLength, uint64_t l) {
            status = s;
            length = hasLength ? l : 0;
            return true;
        },
        [&](const char* data, size_t size) {
            body.append(data, size);
            return true;
        });
    EXPECT_EQ(result, StreamResult::Complete);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(length, 200000u);
    EXPECT_TRUE(body == Served("files/block.bin"));  // 200000 bytes
}

TEST(WindowsHttp, StoppedSessionSendsNothing) {
    Sandbox box;
    std::atomic<int> stop{1};
    TransferStopScope scope(stop);
    EXPECT_FALSE(DownloadFile(box / "stopped.bin", "update.test", Url("files/block.bin"), nullptr));
    EXPECT_FALSE(platform::Exists(box / "stopped.bin"));
}

// The reads wait for the network on a thread of their own: a stop still ends a transfer that
// crawls, instead of waiting for a block that takes half a minute to fill.
TEST(WindowsHttp, StopEndsATransferThatWaitsForTheNetwork) {
    Sandbox box;
    std::atomic<int> stop{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = 1;
    });
    bool ok = true;
    {
        TransferStopScope scope(stop);
        ok = DownloadFile(box / "slow.bin", "update.test", Url("slow/block.bin"), nullptr);
    }
    stopper.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(platform::Stat(box / "slow.bin").size, 200000u);
}

}  // namespace
