// The HTTP operations over the system's own client (WinINet) against nginx on the Linux side,
// reached on loopback; the fixture's server gives files only to the host update.test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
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

// The request lines and statuses the fixture's server logged for `path`, oldest first
// ("HEAD 200 0": method, status, body bytes).
std::vector<std::string> Logged(const std::string& path) {
    const std::string log = testing_support::ReadFile(ServerFolder() + "\\logs\\access.log");
    std::vector<std::string> found;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        const size_t quote = line.find('"');
        const size_t close = line.find('"', quote + 1);
        if (quote == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string request = line.substr(quote + 1, close - quote - 1);
        const size_t space = request.find(' ');
        if (request.compare(space + 1, path.size() + 2, "/" + path + " ") != 0) {
            continue;
        }
        // After the request: " status bytes ".
        char status[8] = {};
        unsigned long long bytes = 0;
        if (std::sscanf(line.c_str() + close + 1, " %7s %llu", status, &bytes) == 2) {
            found.push_back(request.substr(0, space) + " " + status + " " + std::to_string(bytes));
        }
    }
    return found;
}

TEST(WindowsHttp, LastModifiedAsksWithHeadAndFallsBackToGet) {
    DateTimeRecord record;
    // Other tests fetch files/block.bin at the same time: a query of its own keeps this
    // test's requests apart in the log (nginx serves the file whatever the query).
    const std::string probe = "files/block.bin?head-probe";
    ASSERT_TRUE(QueryLastModified("update.test", Url(probe), record));
    ASSERT_EQ(GetLastModifiedStamp(Url("nohead/block.bin"), "update.test"), "20190504030201");
    // nginx logs a request once it has answered; its log may trail the answer a little.
    std::vector<std::string> head;
    std::vector<std::string> refused;
    for (int i = 0; i < 100; ++i) {
        head = Logged(probe);
        refused = Logged("nohead/block.bin");
        if (!head.empty() && head.back() == "HEAD 200 0" && refused.size() >= 2) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(head.back(), "HEAD 200 0");
    ASSERT_GE(refused.size(), 2u);
    EXPECT_EQ(refused[refused.size() - 2].substr(0, 9), "HEAD 405 ");
    EXPECT_EQ(refused.back().substr(0, 8), "GET 200 ");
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

// The bytes nginx sent for the first request of `path`, once that request has ended (nginx logs
// a request when it ends); -1 while it has not.
long long SentBytes(const std::string& path) {
    std::istringstream log(testing_support::ReadFile(ServerFolder() + "\\logs\\access.log"));
    std::string line;
    while (std::getline(log, line)) {
        const size_t request = line.find("\"GET /" + path + " ");
        if (request == std::string::npos) {
            continue;
        }
        // "GET /path HTTP/1.1" status bytes ...
        const size_t quote = line.find('"', request + 1);
        std::istringstream fields(line.substr(quote + 1));
        int status = 0;
        long long bytes = -1;
        fields >> status >> bytes;
        return bytes;
    }
    return -1;
}

class AtomicProgress : public IStatusCallback {
public:
    bool OnCheckFile(const std::string&) override { return true; }
    bool OnProgress(uint64_t received, uint64_t) override {
        last = received;
        return true;
    }
    std::atomic<uint64_t> last{0};
};

// A stop ends the transfer itself, within about a second, whatever the server sends: closing a
// request whose body is still coming must not read the rest of it first (for a large body
// minutes, for an endless one for ever).
TEST(WindowsHttp, StopEndsALargeOrAnEndlessTransferAndItsConnection) {
    Sandbox box;
    for (const char* path : {"files/large.bin", "files/endless.bin"}) {
        SCOPED_TRACE(path);
        std::atomic<int> stop{0};
        AtomicProgress progress;
        auto download = std::async(std::launch::async, [&] {
            TransferStopScope scope(stop);
            return DownloadFile(box / "big.bin", "update.test", Url(path), &progress);
        });
        ASSERT_TRUE(testing_support::WaitFor([&] { return progress.last > (8u << 20); },
                                             std::chrono::seconds(30)));
        stop = 1;
        // A watchdog, not a measure: the transfer ends in about a second, or never.
        ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(download.get());
        // Nothing more is read: the connection goes quiet, and the server (which gives up on a
        // client that reads nothing for three seconds) ends it long before the body's end.
        ASSERT_TRUE(testing_support::WaitFor([&] { return SentBytes(path) >= 0; },
                                             std::chrono::seconds(30)));
        EXPECT_LT(SentBytes(path), 1LL << 31);
        (void)platform::RemoveFile(box / "big.bin");
    }
}

}  // namespace
