// What the clients rely on in the patch server's answers, checked against the nginx set-up that
// the tests, the demo and the publisher's checks serve with.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/http.h"
#include "common/platform/fs.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"

namespace {

using testing_support::AccessEntry;
using testing_support::NginxServer;
using testing_support::RandomBytes;
using testing_support::RawResponse;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::SendRawRequest;
using testing_support::WriteFile;

// Ten million ticks a second makes one tick 100 ns; the file times given to Publish count in these
// ticks.
constexpr uint64_t kTicksPerSecond = 10000000ULL;
// A count of seconds scaled to ticks, whose stamp the tests expect as 20090305070809; adding 3600
// * kTicksPerSecond moves that stamp one hour, to 20090305080809.
constexpr uint64_t kMarch2009 = (11644473600ULL + 1236236889ULL) * kTicksPerSecond;

class PatchServerContractTest : public ::testing::Test {
protected:
    // Each test starts its own server; a failed start ends the test and prints the server's error
    // log beside the failure.
    void SetUp() override { ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog(); }

    // Writes the file under the served root first and sets its write time after, since writing
    // would otherwise replace the time; the Last-Modified answers the tests check follow this
    // time.
    void Publish(const std::string& path, const std::string& content, uint64_t fileTime) {
        const std::string full = m_nginx.root() + "/" + path;
        WriteFile(full, content);
        ASSERT_TRUE(platform::SetWriteTime(full, fileTime));
    }

    // Builds the request text by hand so a test can add header lines, each ending in CRLF, and
    // choose the Host; an empty host means the configured server name, and Connection: close asks
    // for one answer per connection.
    RawResponse Get(const std::string& path, const std::string& extraHeaders = "",
                    const std::string& host = "") {
        return SendRawRequest(
            m_nginx.port(),
            "GET /" + path + " HTTP/1.1\r\nHost: " + (host.empty() ? m_nginx.serverName() : host) +
                "\r\n" + extraHeaders + "Connection: close\r\n\r\n");
    }

    NginxServer m_nginx;
    Sandbox m_box;
};

// Each configuration path gets the stamp of its write time, the same stamp when asked twice, and
// the new stamp once the file is published again an hour later.
TEST_F(PatchServerContractTest, ConfigurationFilesCarryALastModifiedThatFollowsTheirChanges) {
    const std::array<const char*, 3> paths{"rootfolder.enc", "tarn-2/filelist.enc",
                                           "qupdate/quillon.exe.enc"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        Publish(path, "version 1", kMarch2009);
        const std::string first = GetLastModifiedStamp(m_nginx.Url(path), m_nginx.serverName());
        EXPECT_EQ(first, "20090305070809");
        EXPECT_EQ(GetLastModifiedStamp(m_nginx.Url(path), m_nginx.serverName()), first);

        Publish(path, "version 2", kMarch2009 + 3600 * kTicksPerSecond);
        EXPECT_EQ(GetLastModifiedStamp(m_nginx.Url(path), m_nginx.serverName()), "20090305080809");
    }
}

TEST_F(PatchServerContractTest, PublishedFilesDownloadWithStatusAndLength) {
    const std::string content = RandomBytes(200000, 9);
    Publish("tarn-2/update/data/map.dat.enc", content, kMarch2009);
    const RawResponse answer = Get("tarn-2/update/data/map.dat.enc");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(answer.body, content);
    ASSERT_TRUE(DownloadFile(m_box / "map.dat.enc", m_nginx.serverName(),
                             m_nginx.Url("tarn-2/update/data/map.dat.enc"), nullptr));
    EXPECT_EQ(ReadFile(m_box / "map.dat.enc"), content);
}

TEST_F(PatchServerContractTest, PackageHonoursRangesAndEndsWith416) {
    const std::string package = RandomBytes(300000, 10);
    Publish("packages/patch-7.exe", package, kMarch2009);
    struct Case {
        uint64_t from;
        int status;
    };
    // Offsets 0, 1 and one inside the file get 206 and the rest of the file; 300000 equals the
    // size, so it starts past the last byte and gets 416. For 123457 the answer has Content-Length
    // 176543 and Content-Range bytes 123457-299999/300000.
    const std::array<Case, 4> cases{{{0, 206}, {1, 206}, {123457, 206}, {300000, 416}}};
    for (const auto& [from, status] : cases) {
        SCOPED_TRACE(from);
        const RawResponse answer =
            Get("packages/patch-7.exe", "Range: bytes=" + std::to_string(from) + "-\r\n");
        EXPECT_EQ(answer.status, status);
        if (status == 206) {
            EXPECT_EQ(answer.body, package.substr(from));
            EXPECT_EQ(answer.Header("Content-Length"), std::to_string(package.size() - from));
            EXPECT_EQ(answer.Header("Content-Range"), "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(package.size() - 1) + "/" +
                                                          std::to_string(package.size()));
        }
    }
    // The log is read only once all four requests appear in it; its entries follow request order,
    // so index 2 is the 123457 case and index 3 the 416.
    ASSERT_TRUE(m_nginx.WaitForRequests(cases.size()));
    const std::vector<AccessEntry> log = m_nginx.AccessLog();
    EXPECT_EQ(log[2].range, "bytes=123457-");
    EXPECT_EQ(log[2].status, 206);
    EXPECT_EQ(log[3].status, 416);
}

TEST_F(PatchServerContractTest, GonePackageIs404AndTheCompletionNoticeIsAnswered) {
    Publish("packages/patch-7.exe", "package", kMarch2009);
    // A missing package answers 404 even when a Range is asked for.
    EXPECT_EQ(Get("packages/patch-6.exe", "Range: bytes=10-\r\n").status, 404);
    // The completion notice is the package URL with an empty query; the log keeps the trailing '?'
    // in the URI and shows it answered with 200.
    EXPECT_TRUE(HitUrl(m_nginx.Url("packages/patch-7.exe?"), m_nginx.serverName()));
    ASSERT_TRUE(m_nginx.WaitForRequests(2));
    EXPECT_EQ(m_nginx.AccessLog()[1].uri, "/packages/patch-7.exe?");
    EXPECT_EQ(m_nginx.AccessLog()[1].status, 200);
}

TEST_F(PatchServerContractTest, OnlyTheUpdateHostNameIsServed) {
    Publish("detectfile.enc", "probe", kMarch2009);
    // Only the server name, with or without its port, is served; the loopback address and a
    // foreign name get 404 although the file exists.
    const std::array<std::pair<std::string, int>, 4> cases{{
        {m_nginx.serverName(), 200},
        {m_nginx.HostWithPort(), 200},
        {"127.0.0.1:" + std::to_string(m_nginx.port()), 404},
        {"elsewhere.example.test", 404},
    }};
    for (const auto& [host, status] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(Get("detectfile.enc", "", host).status, status);
    }
}

}  // namespace
