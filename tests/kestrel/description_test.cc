// The version description: the file list fetched or taken from its cache, and the TDD value
// carried over from the previous list.
#include <gtest/gtest.h>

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

class DescriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        m_deployment.emplace(m_nginx.serverName() + ":" + std::to_string(m_nginx.port()));
        SetHostResolverForTesting(
            [](const std::string&, size_t) { return std::vector<std::string>{"127.0.0.1"}; });
        platform::CreateDirectory("logs");
        WriteFile(m_nginx.root() + "/detectfile.enc", "probe");
        WriteContainer(m_nginx.root(), "rootfolder.enc", "[ServerConfig]\r\nZR4Folder=tarn2/\r\n");
    }
    void TearDown() override { SetHostResolverForTesting(nullptr); }

    void PublishList(const std::string& extra, long long time) {
        WriteContainer(m_nginx.root(), "tarn2/filelist.enc",
                       "[ServerConfig]\r\nVersionName=2.0.1\r\nUpdateFolder=files/\r\n" + extra +
                           "[data\\a.pak]\r\nMethod=Update\r\n");
        SetModificationTime(m_nginx.root() + "/tarn2/filelist.enc", time);
    }
    // One session's connection and description, with the work folder removed afterwards as the
    // launcher does.
    bool Session(std::string* version = nullptr) {
        CUpdater updater(nullptr);
        if (!updater.ConnectServer()) {
            return false;
        }
        const bool ok = updater.GetDescription();
        if (version != nullptr) {
            *version = updater.GetVersionName();
        }
        ReadIniString("TDD", "update\\filelist.ini", "ServerConfig", m_tdd);
        RemoveFolderTree("update");
        return ok;
    }
    size_t ListRequests() const {
        size_t n = 0;
        for (const AccessEntry& e : m_nginx.AccessLog()) {
            n += e.uri == "/tarn2/filelist.enc";
        }
        return n;
    }

    Sandbox m_install;
    ScopedCurrentDirectory m_cwd{m_install.path()};
    NginxServer m_nginx;
    std::optional<ScopedDeployment> m_deployment;
    std::string m_tdd;
};

TEST_F(DescriptionTest, CacheHitAndMiss) {
    PublishList("", 1600000000);
    std::string version;
    ASSERT_TRUE(Session(&version));
    EXPECT_EQ(version, "2.0.1");
    EXPECT_EQ(ListRequests(), 2u);  // stamp query and download
    ASSERT_TRUE(platform::Exists("kestrel.fls"));

    ASSERT_TRUE(Session());
    EXPECT_EQ(ListRequests(), 3u);  // the stamp query alone: the cache is current

    PublishList("", 1600000100);
    ASSERT_TRUE(Session());
    EXPECT_EQ(ListRequests(), 5u);
}

TEST_F(DescriptionTest, CarriesTheCachedTddOver) {
    PublishList("TDD=first\r\n", 1600000000);
    ASSERT_TRUE(Session());
    EXPECT_EQ(m_tdd, "first");
    PublishList("TDD=second\r\n", 1600000200);
    ASSERT_TRUE(Session());
    EXPECT_EQ(m_tdd, "first");
}

TEST_F(DescriptionTest, MissingOrDamagedListFails) {
    std::string version;
    EXPECT_FALSE(Session());  // no list on the server: no stamp
    WriteFile(m_nginx.root() + "/tarn2/filelist.enc", "not a container");
    EXPECT_FALSE(Session());
    WriteFile(m_install / "kestrel.fls", "damaged cache");
    PublishList("", 1600000000);
    EXPECT_TRUE(Session(&version));
    EXPECT_EQ(version, "2.0.1");
}

TEST_F(DescriptionTest, ListPastTheSizeBoundIsRefusedAndABadCacheIsDiscarded) {
    // 20 MiB of line feeds in a container of about 20 KB: parsed, they took 200 MiB.
    const std::string feeds(20 << 20, '\n');
    WriteContainer(m_nginx.root(), "tarn2/filelist.enc",
                   "[ServerConfig]\r\nVersionName=bomb\r\n" + feeds);
    SetModificationTime(m_nginx.root() + "/tarn2/filelist.enc", 1600000000);
    EXPECT_FALSE(Session());
    EXPECT_FALSE(platform::Exists("kestrel.fls"));

    // The same copy cached by an earlier launcher, stamped as the server's current list: it is
    // refused and removed, and the server's good list is fetched instead.
    WriteFile(m_install / "bad.ini",
              "[ServerConfig]\r\nDateTime=20200913122640\r\nVersionName=bomb\r\n" + feeds);
    ASSERT_TRUE(PackFile("bad.ini", "kestrel.fls"));
    PublishList("", 1600000000);
    std::string version;
    ASSERT_TRUE(Session(&version));
    EXPECT_EQ(version, "2.0.1");
    EXPECT_EQ(ListRequests(), 4u);  // two stamp queries, one download of the good list
    EXPECT_LT(QueryFileSize64("kestrel.fls"), 4096u);
}

}  // namespace
