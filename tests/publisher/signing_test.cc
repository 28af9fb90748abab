// kestrel-publish signing a publication as a publisher runs it, and the minisign program agreeing
// with it both ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/files.h"
#include "common/signature.h"
#include "tests/support/fixture.h"
#include "tests/support/shell.h"
#include "tests/support/versions.h"

#ifdef KESTREL_PUBLISH_PROGRAM

namespace {

using namespace testing_support;

const char* const kSignedFiles[] = {"rootfolder.enc", "tarn2/filelist.enc",
                                    "qupdate/quillon.exe.enc"};

class PublisherSigningTest : public ::testing::Test {
protected:
    // Two versions with different timestamps, a downloader and a publish.ini are laid out. The key
    // named in publish.ini is made by each test itself in the keys folder created here.
    void SetUp() override {
        if (!SignaturesSupported()) {
            GTEST_SKIP() << "built without signatures";
        }
        minisign = FindProgram("minisign");
        ASSERT_FALSE(minisign.empty()) << "the minisign program is missing (scripts/setup)";
        WriteVersion(box / "v1", SampleVersion(1), 1600000020);
        WriteVersion(box / "v2", SampleVersion(2), 1600100040);
        WriteFile(box / "bin/quillon.exe", "a downloader");
        WriteFile(box / "publish.ini",
                  "[Publish]\nVersionName=2.0\nNewest=v2\nOlder=v1\nGameFolder=tarn2/\n"
                  "Downloader=bin/quillon.exe\nSigningKey=keys/publisher.key\n");
        std::filesystem::create_directories(box / "keys");
    }
    // The arguments are joined with spaces and run through the shell, so paths must not contain
    // spaces; it returns the exit status and fills output.
    int Tool(const std::string& arguments, std::string& output) {
        return RunShell(std::string(KESTREL_PUBLISH_PROGRAM) + " " + arguments, output);
    }
    // The trusted comment of a signature, as minisign checks and prints it; empty on refusal.
    std::string MinisignVerify(const std::string& file, const std::string& publicKeyFile) {
        std::string output;
        // Here -V verifies, -Q prints only the trusted comment, -p names the public key file and
        // -m the signed file; the paths are single-quoted for the shell.
        const int status =
            RunShell(minisign + " -V -Q -p '" + publicKeyFile + "' -m '" + file + "'", output);
        return status == 0 ? output : std::string();
    }

    Sandbox box;
    std::string minisign;
};

// A key pair is made, a version is built and verified, and minisign is checked against every
// signature. Then a wrong key and a wrong role are each shown to fail verification.
TEST_F(PublisherSigningTest, KeygenBuildAndVerifyAgreeWithMinisign) {
    std::string output;
    ASSERT_EQ(Tool("keygen " + box / "keys/publisher.pub" + " " + box / "keys/publisher.key" +
                       " --unencrypted",
                   output),
              0)
        << output;
    PublicKey key;
    ASSERT_TRUE(ParsePublicKey(ReadFile(box / "keys/publisher.pub"), key));
    // keygen prints the public key text it wrote, and the printed text must match the file.
    EXPECT_NE(output.find(PublicKeyText(key)), std::string::npos) << output;
    // A secret key is never written over.
    EXPECT_EQ(
        Tool("keygen " + box / "keys/x.pub" + " " + box / "keys/publisher.key" + " --unencrypted",
             output),
        1);
    // The refused keygen also leaves no readable public key at the new path.
    EXPECT_FALSE(ParsePublicKey(ReadFile(box / "keys/x.pub"), key));

    ASSERT_EQ(Tool("build " + box / "publish.ini" + " " + box / "out", output), 0) << output;
    // verify takes the output folder and the older version folder, and its exit status is 0 here.
    EXPECT_EQ(Tool("verify " + box / "out" + " " + box / "v1" + " --public-key " +
                       box / "keys/publisher.pub",
                   output),
              0)
        << output;
    for (const char* file : kSignedFiles) {
        const std::string comment =
            MinisignVerify(box / ("out/" + std::string(file)), box / "keys/publisher.pub");
        // Only the first line is parsed. Each comment must carry a timestamp, the VersionName from
        // publish.ini and the file's base name, not its path.
        const TrustedFields fields = ParseTrustedComment(comment.substr(0, comment.find('\n')));
        EXPECT_TRUE(fields.hasTimestamp) << file << ": " << comment;
        EXPECT_EQ(fields.version, "2.0") << file;
        EXPECT_EQ(fields.file, BaseName(file)) << file;
    }

    // Checked with another key, every signature is a problem.
    ASSERT_EQ(
        Tool("keygen " + box / "keys/other.pub" + " " + box / "keys/other.key" + " --unencrypted",
             output),
        0);
    // The exit status is 1, with one problem line for each signed file.
    EXPECT_EQ(Tool("verify " + box / "out" + " --public-key " + box / "keys/other.pub", output), 1);
    for (const char* file : kSignedFiles) {
        EXPECT_NE(output.find(std::string("problem: ") + file + ".minisig: signed by another key"),
                  std::string::npos)
            << output;
    }
    // A file signed again for another role is a problem too.
    const std::string list = box / "out/tarn2/filelist.enc";
    // This re-signs the file list with the right key but a comment whose role is downloader.
    // printf turns the \t into the tab that separates fields, and -W skips the password prompt for
    // the unencrypted key.
    ASSERT_EQ(RunShell(minisign + " -S -W -s '" + box / "keys/publisher.key" +
                           "' -t \"$(printf 'timestamp:1\\trole:downloader')\" -m '" + list + "'",
                       output),
              0)
        << output;
    EXPECT_EQ(Tool("verify " + box / "out" + " --public-key " + box / "keys/publisher.pub", output),
              1);
    EXPECT_NE(output.find("tarn2/filelist.enc.minisig: signed for another role (downloader)"),
              std::string::npos)
        << output;
}

// The key pair is made in process and written encrypted. A build given a password one character
// short fails, the right password builds, and minisign opens the same key file with the same
// password.
TEST_F(PublisherSigningTest, EncryptedKeyOpensOnlyWithItsPasswordInBothTools) {
    SecretKey secret;
    PublicKey key;
    ASSERT_TRUE(GenerateKeyPair(secret, key));
    WriteFile(box / "keys/publisher.key",
              FormatSecretKey(secret, true, "s3cret pass", InteractiveKeyDerivation()));
    WriteFile(box / "keys/publisher.pub", FormatPublicKeyFile(key));
    // Both password files end in a newline, and the good one still opens the key, so a trailing
    // newline is not taken as part of the password.
    WriteFile(box / "good-password", "s3cret pass\n");
    WriteFile(box / "bad-password", "s3cret pas\n");

    std::string output;
    EXPECT_EQ(Tool("build " + box / "publish.ini" + " " + box / "out --password-file " +
                       box / "bad-password",
                   output),
              1);
    EXPECT_NE(output.find("wrong password"), std::string::npos) << output;
    ASSERT_EQ(Tool("build " + box / "publish.ini" + " " + box / "out --password-file " +
                       box / "good-password",
                   output),
              0)
        << output;
    EXPECT_FALSE(
        MinisignVerify(box / "out/tarn2/filelist.enc", box / "keys/publisher.pub").empty());

    // minisign opens the same key file with the same password, and we check what it signed.
    WriteFile(box / "data", "signed by minisign");
    // The password is fed to minisign as input instead of a password file.
    ASSERT_EQ(
        RunShell(minisign + " -S -s '" + box / "keys/publisher.key" + "' -m '" + box / "data" + "'",
                 output, "s3cret pass\n"),
        0)
        << output;
    Signature signature;
    ASSERT_TRUE(ReadSignatureFile(box / "data.minisig", signature));
    // What minisign signed must check as Valid against the public key made in process.
    EXPECT_EQ(VerifyFileSignature(box / "data", signature, key), SignatureCheck::Valid);
}

}  // namespace

#endif
