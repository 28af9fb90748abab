// Keys and detached signatures in the minisign format: what one side writes the other reads, and
// a change of a single bit anywhere is caught.
#include "common/signature.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "tests/support/fixture.h"

namespace {

using namespace testing_support;

struct KeyPair {
    SecretKey secret;
    PublicKey pub;
};

void Generate(KeyPair& pair) { ASSERT_TRUE(GenerateKeyPair(pair.secret, pair.pub)); }

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SignaturesSupported()) {
            GTEST_SKIP() << "built without signatures";
        }
        Generate(keys);
        WriteFile(file, RandomBytes(100000, 7));
        ASSERT_TRUE(SignFile(file, keys.secret, "timestamp:1700000000\trole:filelist", signature));
    }

    Sandbox box;
    std::string file = box / "filelist.enc";
    KeyPair keys;
    Signature signature;
};

TEST_F(SignatureTest, SignedFileVerifiesAfterARoundTripThroughItsText) {
    ASSERT_TRUE(WriteSignatureFile(file + ".minisig", signature));
    Signature read;
    ASSERT_TRUE(ReadSignatureFile(file + ".minisig", read));
    EXPECT_TRUE(read.prehashed);
    EXPECT_EQ(read.trustedComment, "timestamp:1700000000\trole:filelist");
    EXPECT_EQ(VerifyFileSignature(file, read, keys.pub), SignatureCheck::Valid);
    // The public key survives its text form too, both as a line and as a key file.
    PublicKey line;
    PublicKey fromFile;
    ASSERT_TRUE(ParsePublicKey(PublicKeyText(keys.pub), line));
    ASSERT_TRUE(ParsePublicKey(FormatPublicKeyFile(keys.pub), fromFile));
    EXPECT_EQ(VerifyFileSignature(file, read, line), SignatureCheck::Valid);
    EXPECT_EQ(VerifyFileSignature(file, read, fromFile), SignatureCheck::Valid);
}

TEST_F(SignatureTest, EveryChangeIsCaught) {
    KeyPair other;
    Generate(other);
    Signature byOther;
    ASSERT_TRUE(SignFile(file, other.secret, signature.trustedComment, byOther));
    EXPECT_EQ(VerifyFileSignature(file, byOther, keys.pub), SignatureCheck::OtherKey);
    // Another key that claims our key id still fails on the signature itself.
    byOther.keyId = keys.pub.keyId;
    EXPECT_EQ(VerifyFileSignature(file, byOther, keys.pub), SignatureCheck::Invalid);

    Signature changed = signature;
    changed.signature[17] ^= 0x04;
    EXPECT_EQ(VerifyFileSignature(file, changed, keys.pub), SignatureCheck::Invalid);
    changed = signature;
    changed.globalSignature[63] ^= 0x80;
    EXPECT_EQ(VerifyFileSignature(file, changed, keys.pub), SignatureCheck::Invalid);
    changed = signature;
    changed.trustedComment = "timestamp:1700000001\trole:filelist";
    EXPECT_EQ(VerifyFileSignature(file, changed, keys.pub), SignatureCheck::Invalid);
    changed = signature;
    changed.prehashed = false;  // the same bytes read as the legacy form
    EXPECT_EQ(VerifyFileSignature(file, changed, keys.pub), SignatureCheck::Invalid);

    std::string content = ReadFile(file);
    content[54321] ^= 0x01;
    WriteFile(file, content);
    EXPECT_EQ(VerifyFileSignature(file, signature, keys.pub), SignatureCheck::Invalid);
    EXPECT_EQ(VerifyFileSignature(box / "missing", signature, keys.pub),
              SignatureCheck::Unreadable);
}

TEST_F(SignatureTest, SecretKeyFileKeepsTheKeyBehindItsPassword) {
    const std::string encrypted =
        FormatSecretKey(keys.secret, true, "correct horse", InteractiveKeyDerivation());
    const std::string clear = FormatSecretKey(keys.secret, false, "", InteractiveKeyDerivation());
    EXPECT_TRUE(IsEncryptedSecretKey(encrypted));
    EXPECT_FALSE(IsEncryptedSecretKey(clear));
    EXPECT_EQ(encrypted.find(clear.substr(clear.find('\n') + 1, 40)), std::string::npos);

    for (const std::string& text : {encrypted, clear}) {
        SecretKey read;
        std::string error;
        ASSERT_TRUE(ParseSecretKey(text, "correct horse", read, error)) << error;
        Signature again;
        ASSERT_TRUE(SignFile(file, read, "timestamp:1", again));
        EXPECT_EQ(VerifyFileSignature(file, again, keys.pub), SignatureCheck::Valid);
    }
    SecretKey read;
    std::string error;
    EXPECT_FALSE(ParseSecretKey(encrypted, "wrong horse", read, error));
    EXPECT_EQ(error, "wrong password");
    // One changed character of the key in clear: its halves no longer belong together.
    std::string damaged = clear;
    const size_t at = damaged.find('\n') + 100;
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(ParseSecretKey(damaged, "", read, error));
    EXPECT_FALSE(ParseSecretKey(FormatPublicKeyFile(keys.pub), "", read, error));
}

// Made by the minisign program over the six bytes "hello\n", in both forms.
constexpr std::string_view kMinisignPublicKey =
    "RWRHKDmQIvfMiW/esstvWQ6vTfQcCkYNQIco990OLpVTn6Jt+7wgnovE";
constexpr std::string_view kMinisignPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RURHKDmQIvfMiQFCBEhN2ADYgesKS2TYRaL2fxOzw8VczS21xGFnOHvW8oYTFbNfKh/XMg9oBn53MzSpFcPnL/"
    "hD+/3U5C5x/Qg=\n"
    "trusted comment: timestamp:1797145938\tfile:f\thashed\n"
    "uR/jhsN/WBNGBEMBR+U7MLstzlYj14oQVENzY2sNVkW2f2MBCLNa8sCob5o9H0KzAhDXAm99wlG/1qtgzTiPBw==\n";
constexpr std::string_view kMinisignLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWRHKDmQIvfMicIeCXTPC97LIDtl2efDwPVSAXhs+LV39isUupIW9M5gmNVDrR9RW5oBvEBzMupJ35bzfhaA9wPY4QX"
    "g6m1W1wk=\n"
    "trusted comment: timestamp:1797145938\tfile:f\n"
    "I5vUXkwAJ3nLmcxcBI+3ycvgmBylPL5UX3t1QpbNthsz/E99xcPlNpcuvLZ/QyC94rTIXGdBc6Mb5z5jO49iAA==\n";

TEST(SignatureVectorTest, SignaturesOfTheMinisignProgramVerify) {
    if (!SignaturesSupported()) {
        GTEST_SKIP() << "built without signatures";
    }
    Sandbox box;
    PublicKey key;
    ASSERT_TRUE(ParsePublicKey(kMinisignPublicKey, key));
    for (const std::string_view text : {kMinisignPrehashed, kMinisignLegacy}) {
        Signature signature;
        ASSERT_TRUE(ParseSignature(text, signature));
        WriteFile(box / "f", "hello\n");
        EXPECT_EQ(VerifyFileSignature(box / "f", signature, key), SignatureCheck::Valid) << text;
        WriteFile(box / "f", "hello!");
        EXPECT_EQ(VerifyFileSignature(box / "f", signature, key), SignatureCheck::Invalid) << text;
    }
}

TEST(SignatureTextTest, ReadersRefuseMalformedText) {
    const std::string good(kMinisignPrehashed);
    Signature parsed;
    ASSERT_TRUE(ParseSignature(good, parsed));
    EXPECT_EQ(KeyIdText(parsed.keyId), "89CCF72290392847");
    EXPECT_EQ(FormatSignature(parsed), good);
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Row {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Row rows[] = {
        {"Windows line ends", replaced("\n", "\r\n"), true},
        {"legacy algorithm", replaced("RURH", "RWRH"), true},
        {"unknown algorithm", replaced("RURH", "RVRH"), false},
        {"no trusted comment prefix", replaced("trusted comment: ", "comment: "), false},
        {"no untrusted comment", good.substr(good.find('\n') + 1), false},
        {"base64 with a blank", replaced("FCBE", "FC E"), false},
        {"base64 without padding", replaced("/Qg=", "/Qg"), false},
        {"base64 with unused bits set", replaced("/Qg=", "/Qh="), false},
        {"short global signature", replaced("iPBw==", "iP=="), false},
        {"fifth line", good + "extra\n", false},
        {"overlong trusted comment", replaced("hashed", std::string(1100, 'x')), false},
    };
    for (const auto& [what, text, accepted] : rows) {
        EXPECT_EQ(ParseSignature(text, parsed), accepted) << what;
    }

    PublicKey key;
    EXPECT_TRUE(ParsePublicKey(" " + std::string(kMinisignPublicKey) + "\r\n", key));
    EXPECT_EQ(KeyIdText(key.keyId), "89CCF72290392847");
    EXPECT_FALSE(ParsePublicKey("RWRHKDmQIvfMiW/esstvWQ6vTfQcCkYNQIco990OLpVTn6Jt+7wgnov", key));
    EXPECT_FALSE(ParsePublicKey("RURHKDmQIvfMiW/esstvWQ6vTfQcCkYNQIco990OLpVTn6Jt+7wgnovE", key));
    EXPECT_FALSE(ParsePublicKey("", key));
}

TEST(SignatureTextTest, TrustedCommentFields) {
    struct Row {
        const char* comment;
        bool hasTimestamp;
        int64_t timestamp;
        const char* file;
        const char* role;
    };
    constexpr std::array rows{
        Row{"timestamp:1797145938\tfile:filelist.enc\thashed", true, 1797145938, "filelist.enc",
            ""},
        Row{"timestamp:5\tfile:a\trole:filelist\tversion:1.2", true, 5, "a", "filelist"},
        Row{"role:downloader\ttimestamp:12x", false, 0, "", "downloader"},
        Row{"timestamp:-3\trole:rootfolder", false, 0, "", "rootfolder"},
        Row{"timestamp:1\ttimestamp:999\trole:a\trole:b", true, 1, "", "a"},
        Row{"anything at all", false, 0, "", ""},
    };
    for (const auto& [comment, hasTimestamp, timestamp, file, role] : rows) {
        const TrustedFields fields = ParseTrustedComment(comment);
        EXPECT_EQ(fields.hasTimestamp, hasTimestamp) << comment;
        EXPECT_EQ(fields.timestamp, timestamp) << comment;
        EXPECT_EQ(fields.file, file) << comment;
        EXPECT_EQ(fields.role, role) << comment;
    }
    TrustedFields written;
    written.timestamp = 1700000000;
    written.file = "filelist.enc";
    written.role = "filelist";
    written.version = "1.2\tbeta\nx";
    const TrustedFields read = ParseTrustedComment(FormatTrustedComment(written));
    EXPECT_EQ(read.version, "1.2 beta x");
    EXPECT_EQ(read.role, "filelist");
    EXPECT_EQ(read.timestamp, 1700000000);
}

}  // namespace
