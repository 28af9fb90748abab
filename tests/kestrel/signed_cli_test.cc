// kestrel-cli with a PublicKey in deploy.ini: it updates from a signed publication, and it does
// not start at all with a key it cannot use.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/platform/fs.h"
#include "common/signature.h"
#include "publisher/publish.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"
#include "tests/support/shell.h"
#include "tests/support/versions.h"

#ifdef KESTREL_CLI_PROGRAM

namespace {

using namespace testing_support;

// Times of the v1 and v3 trees. The installation starts at v1 and must end equal to v3.
constexpr long long kTimeV1 = 1600000020;
constexpr long long kTimeV3 = 1600200000;

class SignedCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body too, so no test of this suite runs without
        // signature support.
        if (!SignaturesSupported()) {
            GTEST_SKIP() << "built without signatures";
        }
        ASSERT_TRUE(GenerateKeyPair(key, publicKey));
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        platform::CreateDirectory(install);
        platform::CreateDirectory(box / "run");
        // The CLI is run from the install folder, which is why it is copied in and later left out
        // of the comparison.
        std::filesystem::copy_file(KESTREL_CLI_PROGRAM, install + "/kestrel-cli");
        WriteVersion(box / "v1", SampleVersion(1), kTimeV1);
        WriteVersion(box / "v3", SampleVersion(3), kTimeV3);
        WriteVersion(install, SampleVersion(1), kTimeV1);
        PublishDescription d;
        d.versionName = "v3";
        d.newest = box / "v3";
        d.older = {box / "v1"};
        d.gameFolder = "tarn2/";
        // The publication is signed with the key generated above. The matching public key is what
        // the tests put into deploy.ini.
        d.signingKey = &key;
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
    }
    int Run(const std::string& publicKeyValue, std::string& output) {
        // deploy.ini is rewritten on every run, with CRLF line ends and the given PublicKey text.
        WriteFile(install + "/deploy.ini",
                  "[Deployment]\r\nUpdateHost=127.0.0.1:" + std::to_string(nginx.port()) +
                      "\r\nReportUrl=" + nginx.Url("rpt.html") + "\r\nPublicKey=" + publicKeyValue +
                      "\r\n");
        // HOME, the XDG folders and the registry folder all point into the sandbox, so the run
        // touches nothing outside it.
        return RunShell("cd '" + install + "' && HOME='" + box / "home" + "' XDG_CONFIG_HOME='" +
                            box / "config" + "' KESTREL_REGISTRY_DIR='" + box / "registry" +
                            "' XDG_RUNTIME_DIR='" + box / "run" + "' ./kestrel-cli",
                        output);
    }

    Sandbox box;
    std::string install = box / "install";
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    SecretKey key;
    PublicKey publicKey;
};

TEST_F(SignedCliTest, UpdatesFromASignedPublication) {
    std::string output;
    ASSERT_EQ(Run(PublicKeyText(publicKey), output), 0) << output;
    std::string difference;
    // A successful run also leaves kestrel.trust beside the game files, so it is added to the
    // names the comparison leaves out.
    EXPECT_TRUE(SameTree(install, SampleVersion(3), kTimeV3,
                         {"logs", "update", "kestrel.sls", "kestrel.fls", "kestrel.trust",
                          "kestrel-cli", "deploy.ini"},
                         difference))
        << difference;
}

TEST_F(SignedCliTest, RefusesToStartWithAKeyItCannotUse) {
    std::string output;
    // One character short of a key.
    const std::string text = PublicKeyText(publicKey);
    // Exit code 1 with no request logged by nginx shows the key is rejected before any network
    // use.
    EXPECT_EQ(Run(text.substr(0, text.size() - 1), output), 1);
    EXPECT_NE(output.find("PublicKey is not a minisign public key"), std::string::npos) << output;
    EXPECT_TRUE(nginx.AccessLog().empty());
    std::string difference;
    EXPECT_TRUE(SameTree(install, SampleVersion(1), kTimeV1,
                         {"logs", "update", "kestrel-cli", "deploy.ini"}, difference))
        << difference;
}

}  // namespace

#endif
