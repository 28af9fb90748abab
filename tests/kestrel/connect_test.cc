// Reaching the patch server: address probing, the server configuration and its cache, and a
// server given on the command line.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "common/container.h"
#include "common/files.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/platform/fs.h"
#include "kestrel/updater/updater.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/scoped_deployment.h"

namespace {

using namespace testing_support;

// Counts access-log entries whose path equals `uri` exactly, so a test can tell a stamp query
// alone from a stamp query plus a download.
size_t CountRequests(const NginxServer& server, const std::string& uri) {
    const auto log = server.AccessLog();
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const AccessEntry& e) { return e.uri == uri; }));
}

// Reads `key` from the ServerConfig section of `file`, which is given relative to the sandbox that
// is the current directory.
std::string ReadConfig(const std::string& key, const std::string& file) {
    return ReadIniString(key, file, "ServerConfig");
}

// Each test runs in its own sandbox, which is the current directory. `m_install` is declared
// before `m_cwd` so the folder exists before the directory changes into it. The resolver is faked
// so the update host resolves to loopback. Nginx serves a probe file and a root configuration that
// names the tarn2/ game folder.
class ConnectTest : public ::testing::Test {
protected:
    // Derived fixtures pass their own server names, listen addresses and extra nginx configuration
    // through here.
    explicit ConnectTest(NginxOptions options = {}) : m_nginx(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        // The deployment's update host is the server name with its port, and that is the value
        // each request's Host header is checked against.
        m_deployment.emplace(m_nginx.serverName() + ":" + std::to_string(m_nginx.port()));
        SetHostResolverForTesting(
            [](const std::string&, size_t) { return std::vector<std::string>{"127.0.0.1"}; });
        platform::CreateDirectory(m_install / "logs");
        platform::CreateDirectory(m_install / "update");
        // The updater must fetch this probe file before it accepts an address.
        // NoAddressOrNoProbeFails removes it to make the connection fail.
        WriteFile(m_nginx.root() + "/detectfile.enc", "probe");
        PublishRoot("[ServerConfig]\r\nZR4Folder=tarn2/\r\n", 1600000000);
    }
    void TearDown() override { SetHostResolverForTesting(nullptr); }

    // The modification time becomes the server's stamp for the configuration, written as UTC
    // digits: 1600000000 reads back as 20200913122640. Republishing with the same time but new
    // content is how a test shows the cache winning over the server.
    void PublishRoot(const std::string& ini, long long time) {
        WriteContainer(m_nginx.root(), "rootfolder.enc", ini);
        SetModificationTime(m_nginx.root() + "/rootfolder.enc", time);
    }
    // The server URL that ConnectServer yields is this base plus the ZR4Folder value, or the base
    // alone when that key is missing.
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_nginx.port()) + "/"; }

    Sandbox m_install;
    ScopedCurrentDirectory m_cwd{m_install.path()};
    NginxServer m_nginx;
    std::optional<ScopedDeployment> m_deployment;
};

TEST_F(ConnectTest, FirstConnectionFetchesAndCachesTheConfiguration) {
    CUpdater updater(nullptr);
    ASSERT_TRUE(updater.ConnectServer());
    EXPECT_EQ(updater.GetServerUrl(), Base() + "tarn2/");
    EXPECT_EQ(CountRequests(m_nginx, "/rootfolder.enc"), 2u);  // stamp query, then download
    EXPECT_EQ(ReadConfig("DateTime", "update\\rootfolder.ini"), "20200913122640");
    // The cache holds the configuration with its stamp, and every request named the host.
    ASSERT_TRUE(platform::Exists("kestrel.sls"));
    for (const AccessEntry& e : m_nginx.AccessLog()) {
        EXPECT_EQ(e.host, m_nginx.serverName() + ":" + std::to_string(m_nginx.port()));
    }
}

// The first session makes 2 requests for rootfolder.enc and the second makes 1, so the total is 3.
TEST_F(ConnectTest, UnchangedStampUsesTheCacheWithoutDownloading) {
    {
        CUpdater first(nullptr);
        ASSERT_TRUE(first.ConnectServer());
    }
    RemoveFolderTree("update");  // as after every session
    // The server's copy changes its content but not its time: the cache must win.
    PublishRoot("[ServerConfig]\r\nZR4Folder=other/\r\n", 1600000000);
    CUpdater second(nullptr);
    ASSERT_TRUE(second.ConnectServer());
    EXPECT_EQ(second.GetServerUrl(), Base() + "tarn2/");
    EXPECT_EQ(CountRequests(m_nginx, "/rootfolder.enc"), 3u);  // only the second stamp query
}

// The cache is marked read-only before the stamp changes, so passing shows that the updater
// rewrites it anyway.
TEST_F(ConnectTest, ChangedStampDownloadsAndRewritesAReadOnlyCache) {
    {
        CUpdater first(nullptr);
        ASSERT_TRUE(first.ConnectServer());
    }
    ASSERT_TRUE(platform::SetReadOnly("kestrel.sls", true));
    PublishRoot("[ServerConfig]\r\nZR4Folder=tarn3/\r\n", 1700000000);
    CUpdater second(nullptr);
    ASSERT_TRUE(second.ConnectServer());
    EXPECT_EQ(second.GetServerUrl(), Base() + "tarn3/");
    EXPECT_EQ(ReadConfig("DateTime", "update\\rootfolder.ini"), "20231114221320");
    // The rewritten cache now holds the new configuration and stamp.
    ASSERT_TRUE(UnpackFile("kestrel.sls", "cache.ini"));
    EXPECT_EQ(ReadConfig("ZR4Folder", "cache.ini"), "tarn3/");
    EXPECT_EQ(ReadConfig("DateTime", "cache.ini"), "20231114221320");
}

// A cache file that is not a container counts as a miss, so the connection makes the same 2
// requests as a first connection. A configuration without ZR4Folder yields Base() with no folder
// after it.
TEST_F(ConnectTest, DamagedCacheOnlyMissesAndMissingGameFolderGivesTheBareUrl) {
    WriteFile(m_install / "kestrel.sls", "not a container");
    PublishRoot("[ServerConfig]\r\nOther=1\r\n", 1600000000);
    CUpdater updater(nullptr);
    ASSERT_TRUE(updater.ConnectServer());
    EXPECT_EQ(updater.GetServerUrl(), Base());
    EXPECT_EQ(CountRequests(m_nginx, "/rootfolder.enc"), 2u);
}

// Covers two separate failures: the resolver returns no address at all, or an address resolves but
// the probe file is gone.
TEST_F(ConnectTest, NoAddressOrNoProbeFails) {
    SetHostResolverForTesting(
        [](const std::string&, size_t) { return std::vector<std::string>{}; });
    CUpdater unresolved(nullptr);
    EXPECT_FALSE(unresolved.ConnectServer());
    SetHostResolverForTesting(
        [](const std::string&, size_t) { return std::vector<std::string>{"127.0.0.1"}; });
    platform::RemoveFile(m_nginx.root() + "/detectfile.enc");
    CUpdater noProbe(nullptr);
    EXPECT_FALSE(noProbe.ConnectServer());
}

// Three addresses of the update host on one port: the first has no server, the second answers
// the probe but gives the configuration without a Last-Modified time, the third works.
class ThreeAddressTest : public ConnectTest {
protected:
    ThreeAddressTest()
        : ConnectTest(NginxOptions{"update.example.test",
                                   {"127.0.0.3", "127.0.0.4"},
                                   "location = /rootfolder.enc {\n"
                                   "  if ($server_addr = \"127.0.0.3\") { return 200 \"x\"; }\n"
                                   "}\n"}) {}
};

TEST_F(ThreeAddressTest, TheOnlyUsableAddressBecomesTheServer) {
    SetHostResolverForTesting([](const std::string&, size_t) {
        return std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    });
    for (int run = 0; run < 3; ++run) {  // the order is random; the outcome is not
        // Clearing the work folder and the cache makes every run a full connection, so no run can
        // reuse a configuration that an earlier run fetched.
        RemoveFolderTree("update");
        platform::RemoveFile("kestrel.sls");
        CUpdater updater(nullptr);
        ASSERT_TRUE(updater.ConnectServer());
        EXPECT_EQ(updater.GetServerUrl(),
                  "http://127.0.0.4:" + std::to_string(m_nginx.port()) + "/tarn2/");
    }
}

TEST(CommandLineServerTest, QualifiesByTheMarkerPosition) {
    const std::array<std::pair<const char*, bool>, 8> cases{{
        {"http://ab/BremGameAU", true},  // marker at 10
        {"http://a/BremGameAU", true},   // marker at 9
        {"http://BremGameAU", false},    // marker at 7
        {"http://a/b/BremGameAU/tarn/", true},
        {"https://a/BremGameAU", false},
        {"xhttp://a/BremGameAU", false},
        {"http://abc/", false},
        {"http://\xe1\xbb\x99/BremGameAU", true},  // one character of three bytes: index 9
    }};
    for (const auto& [text, qualifies] : cases) {
        EXPECT_EQ(CUpdater::IsCommandLineServer(text), qualifies) << text;
    }
    EXPECT_FALSE(
        CUpdater::IsCommandLineServer("http://\xe1\xbb\x99"
                                      "BremGameAU"));
}

// The command-line server is Base() followed by "BremGameAU/", on a server that listens only on
// loopback.
class CommandLineConnectTest : public ConnectTest {
protected:
    CommandLineConnectTest() : ConnectTest(NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}) {}
    std::string CommandLine() const { return Base() + "BremGameAU/"; }
};

// Exactly one request is made, straight to rootfolder.enc under the given path, with no probe or
// stamp query, and no kestrel.sls cache is written.
TEST_F(CommandLineConnectTest, UsesTheGivenServerWithoutHostHeaderOrCache) {
    WriteContainer(m_nginx.root(), "BremGameAU/rootfolder.enc",
                   "[ServerConfig]\r\nZR4Folder=tarn2/\r\n");
    CUpdater updater(nullptr);
    ASSERT_EQ(updater.ConnectCommandLineServer(CommandLine()),
              CUpdater::CommandLineResult::Connected);
    EXPECT_EQ(updater.GetServerUrl(), CommandLine() + "tarn2/");
    EXPECT_FALSE(platform::Exists("kestrel.sls"));
    const auto log = m_nginx.AccessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].uri, "/BremGameAU/rootfolder.enc");
    EXPECT_EQ(log[0].host, "127.0.0.1:" + std::to_string(m_nginx.port()));
    EXPECT_TRUE(
        Contains(ReadLogLines(), "Connect to patch server [" + CommandLine() + "] => Success"));
}

// A missing file and a file that is not a container are told apart by the result. The unpack
// failure is logged under the name bremkit.sls.
TEST_F(CommandLineConnectTest, DownloadAndUnpackFailuresAreReportedAndLogged) {
    CUpdater missing(nullptr);
    EXPECT_EQ(missing.ConnectCommandLineServer(CommandLine()),
              CUpdater::CommandLineResult::DownloadFailed);
    EXPECT_TRUE(
        Contains(ReadLogLines(), "Connect to patch server [" + CommandLine() + "] => Failed"));

    WriteFile(m_nginx.root() + "/BremGameAU/rootfolder.enc", "not a container");
    CUpdater damaged(nullptr);
    EXPECT_EQ(damaged.ConnectCommandLineServer(CommandLine()),
              CUpdater::CommandLineResult::UnpackFailed);
    EXPECT_TRUE(Contains(ReadLogLines(), "Unpack server list [bremkit.sls] => Failed"));
}

// 20 << 20 is 20,971,520 bytes of line feeds, past the 16,777,216 of 16 MiB. The resolved-server
// path fails without writing kestrel.sls, and the command-line path reports UnpackFailed.
TEST_F(CommandLineConnectTest, ConfigurationPastTheSizeBoundIsRefusedOnBothPaths) {
    // 20 MiB of line feeds in a container of about 20 KB, past the 16 MiB that a server
    // configuration may unpack to.
    const std::string bomb = "[ServerConfig]\r\nZR4Folder=tarn2/\r\n" + std::string(20 << 20, '\n');
    // This replaces the fixture's configuration at the same stamp. Because no cache exists yet,
    // the oversized copy is downloaded and then refused.
    PublishRoot(bomb, 1600000000);
    CUpdater resolved(nullptr);
    EXPECT_FALSE(resolved.ConnectServer());
    EXPECT_FALSE(platform::Exists("kestrel.sls"));

    WriteContainer(m_nginx.root(), "BremGameAU/rootfolder.enc", bomb);
    CUpdater given(nullptr);
    EXPECT_EQ(given.ConnectCommandLineServer(CommandLine()),
              CUpdater::CommandLineResult::UnpackFailed);
    EXPECT_TRUE(Contains(ReadLogLines(), "Unpack server list [bremkit.sls] => Failed"));
}

}  // namespace
