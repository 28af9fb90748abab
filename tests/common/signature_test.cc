// Keys and detached signatures in the minisign format: what one side writes the other reads, and
// a change of a single bit anywhere is caught.
#include "common/signature.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/platform/fs.h"
#include "common/publication.h"
#include "tests/support/fixture.h"

namespace {

using namespace testing_support;

// A signature in the legacy form that is not good: where the build checks that form, it fails
// the check; elsewhere it is refused unchecked.
const SignatureCheck kLegacyRefusal =
    LegacySignaturesChecked() ? SignatureCheck::Invalid : SignatureCheck::LegacyForm;

struct KeyPair {
    SecretKey secret;
    PublicKey pub;
};

// Generate runs ASSERT_TRUE inside a void helper, so a failed key generation returns only from
// this helper and marks the test failed. The caller keeps running unless it checks for fatal
// failures itself.
void Generate(KeyPair& pair) { ASSERT_TRUE(GenerateKeyPair(pair.secret, pair.pub)); }

// Each test gets a fresh sandbox, a new key pair, a 100000-byte file and a signature made over
// that file before the test body runs. Tests then change copies of these and compare the verdicts.
class SignatureTest : public ::testing::Test {
protected:
    // The skip comes before any key is made, so builds without signature support run no crypto
    // code at all.
    void SetUp() override {
        if (!SignaturesSupported()) {
            GTEST_SKIP() << "built without signatures";
        }
        Generate(keys);
        // 100000 bytes keeps offset 54321, which EveryChangeIsCaught flips, inside the file.
        WriteFile(file, RandomBytes(100000, 7));
        // The trusted comment here is the one the round trip expects to read back and the one
        // EveryChangeIsCaught reuses for the other key's signature.
        ASSERT_TRUE(SignFile(file, keys.secret, "timestamp:1700000000\trole:filelist", signature));
    }

    // Members are built in declaration order, so box must stay above file: file's initializer asks
    // box for its path.
    Sandbox box;
    std::string file = box / "filelist.enc";
    KeyPair keys;
    Signature signature;
};

TEST_F(SignatureTest, SignedFileVerifiesAfterARoundTripThroughItsText) {
    ASSERT_TRUE(WriteSignatureFile(file + ".minisig", signature));
    Signature read;
    ASSERT_TRUE(ReadSignatureFile(file + ".minisig", read));
    // SignFile makes the prehashed form, and the flag survives writing and reading the .minisig
    // text.
    EXPECT_TRUE(read.prehashed);
    EXPECT_EQ(read.trustedComment, "timestamp:1700000000\trole:filelist");
    EXPECT_EQ(VerifyFileSignature(file, read, keys.pub), SignatureCheck::Valid);
    // The public key survives its text form too, both as a line and as a key file.
    PublicKey line;
    PublicKey fromFile;
    // PublicKeyText gives the single base64 line and FormatPublicKeyFile the whole key file;
    // ParsePublicKey takes either, and each parsed key must still verify.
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
    // A signature whose key id does not match the key gets OtherKey, a verdict apart from Invalid,
    // before any curve math decides.
    EXPECT_EQ(VerifyFileSignature(file, byOther, keys.pub), SignatureCheck::OtherKey);
    // Another key that claims our key id still fails on the signature itself.
    byOther.keyId = keys.pub.keyId;
    EXPECT_EQ(VerifyFileSignature(file, byOther, keys.pub), SignatureCheck::Invalid);

    Signature changed = signature;
    // One bit inside the signature over the file.
    changed.signature[17] ^= 0x04;
    EXPECT_EQ(VerifyFileSignature(file, changed, keys.pub), SignatureCheck::Invalid);
    changed = signature;
    // The global signature covers the signature together with the trusted comment. Flipping its
    // last bit, or changing one digit of the comment below, fails the check even though the file
    // signature itself is untouched.
    changed.globalSignature[63] ^= 0x80;
    EXPECT_EQ(VerifyFileSignature(file, changed, keys.pub), SignatureCheck::Invalid);
    changed = signature;
    changed.trustedComment = "timestamp:1700000001\trole:filelist";
    EXPECT_EQ(VerifyFileSignature(file, changed, keys.pub), SignatureCheck::Invalid);
    changed = signature;
    // Clearing prehashed alone makes the same bytes a claim over the raw file. kLegacyRefusal
    // holds the expected verdict for whichever way this build treats that form.
    changed.prehashed = false;  // the same bytes read as the legacy form
    EXPECT_EQ(VerifyFileSignature(file, changed, keys.pub), kLegacyRefusal);
    // One bit of the key: in its sign bit, its last byte, its first.
    for (const auto& [byte, bit] : {std::pair{31, 0x80}, std::pair{31, 0x01}, std::pair{0, 0x01}}) {
        PublicKey key = keys.pub;
        key.key[byte] ^= bit;
        EXPECT_EQ(VerifyFileSignature(file, signature, key), SignatureCheck::Invalid)
            << "byte " << byte << " bit " << bit;
    }

    // Changing one bit of the signed file itself, then rewriting it, must fail the check.
    std::string content = ReadFile(file);
    content[54321] ^= 0x01;
    WriteFile(file, content);
    EXPECT_EQ(VerifyFileSignature(file, signature, keys.pub), SignatureCheck::Invalid);
    // A path that cannot be read gets Unreadable, kept apart from Invalid.
    EXPECT_EQ(VerifyFileSignature(box / "missing", signature, keys.pub),
              SignatureCheck::Unreadable);
}

TEST_F(SignatureTest, SecretKeyFileKeepsTheKeyBehindItsPassword) {
    // The same key is written with and without a password, both with the interactive cost of key
    // derivation.
    const std::string encrypted =
        FormatSecretKey(keys.secret, true, "correct horse", InteractiveKeyDerivation());
    const std::string clear = FormatSecretKey(keys.secret, false, "", InteractiveKeyDerivation());
    EXPECT_TRUE(IsEncryptedSecretKey(encrypted));
    EXPECT_FALSE(IsEncryptedSecretKey(clear));
    // The first 40 characters after the clear file's first line are the start of its key data.
    // Finding none of them in the encrypted text shows the password form does not carry the key in
    // clear.
    EXPECT_EQ(encrypted.find(clear.substr(clear.find('\n') + 1, 40)), std::string::npos);

    // Both texts open with the same password argument, so a clear file accepts a password it does
    // not need. The key read back must sign files that the original public key accepts.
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
    // A wrong password is reported with this exact message rather than a generic parse failure.
    EXPECT_EQ(error, "wrong password");
    // One changed character of the key in clear: its halves no longer belong together.
    std::string damaged = clear;
    const size_t at = damaged.find('\n') + 100;
    // Writing 'B' over an 'A' and 'A' over anything else ensures the character really changes.
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(ParseSecretKey(damaged, "", read, error));
    // A public key file is not taken as a secret key.
    EXPECT_FALSE(ParseSecretKey(FormatPublicKeyFile(keys.pub), "", read, error));
}

// Made by the minisign program over the six bytes "hello\n", in both forms.
constexpr std::string_view kMinisignPublicKey =
    "RWRHKDmQIvfMiW/esstvWQ6vTfQcCkYNQIco990OLpVTn6Jt+7wgnovE";
// The two vectors sign the same six bytes with the same key; they differ only in form, which
// ReadersRefuseMalformedText shows by swapping the prefix "RURH" for "RWRH".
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

// Signatures made by another program must verify here, so the format is checked against an outside
// implementation and not only against itself.
TEST(SignatureVectorTest, SignaturesOfTheMinisignProgramVerify) {
    if (!SignaturesSupported()) {
        GTEST_SKIP() << "built without signatures";
    }
    Sandbox box;
    PublicKey key;
    ASSERT_TRUE(ParsePublicKey(kMinisignPublicKey, key));
    struct Row {
        std::string_view text;
        SignatureCheck good;     // over "hello\n"
        SignatureCheck changed;  // over another text of the same length
    };
    // The good legacy vector counts as Valid only where the build checks that form; elsewhere it
    // is refused as LegacyForm without being checked.
    const SignatureCheck legacyGood =
        LegacySignaturesChecked() ? SignatureCheck::Valid : SignatureCheck::LegacyForm;
    const Row rows[] = {
        {kMinisignPrehashed, SignatureCheck::Valid, SignatureCheck::Invalid},
        {kMinisignLegacy, legacyGood, kLegacyRefusal},
    };
    // Each row rewrites "hello\n" first, since the previous row left "hello!" in the file.
    for (const auto& [text, good, changed] : rows) {
        Signature signature;
        ASSERT_TRUE(ParseSignature(text, signature));
        WriteFile(box / "f", "hello\n");
        EXPECT_EQ(VerifyFileSignature(box / "f", signature, key), good) << text;
        // "hello!" has the same six bytes of length, so only content can tell the two files apart.
        WriteFile(box / "f", "hello!");
        EXPECT_EQ(VerifyFileSignature(box / "f", signature, key), changed) << text;
    }
}

// 100 MiB of the same bytes on every platform.
void WriteLargeFile(const std::string& path) {
    // The file is 100 blocks of 1 MiB, 104857600 bytes, matching the size the vectors below were
    // made over.
    platform::File file = platform::File::Create(path);
    ASSERT_TRUE(file.IsOpen()) << path;
    // A fixed starting state makes the stream, and so the signed bytes, the same on every run.
    uint64_t state = 0x4b657374726f6c;
    std::string block(1 << 20, '\0');
    for (int b = 0; b < 100; ++b) {
        for (size_t i = 0; i < block.size(); i += 8) {
            // Each 8-byte word comes from adding a fixed increment to the state, then mixing it
            // with shifts, xors and multiplies.
            uint64_t z = (state += 0x9e3779b97f4a7c15u);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
            z ^= z >> 31;
            for (size_t k = 0; k < 8; ++k) {
                // Bytes are taken from the low end first, so the output does not depend on the
                // machine's byte order.
                block[i + k] = static_cast<char>(z >> (8 * k));
            }
        }
        ASSERT_TRUE(file.WriteAll(block.data(), block.size()));
    }
    // Close is checked too, so a failed final write is not missed.
    ASSERT_TRUE(file.Close());
}

// Made by the minisign program over the 100 MiB that WriteLargeFile writes, with this key, in
// both forms.
constexpr std::string_view kLargeFileKey =
    "RWRS1LCsq2mN5XADdauyKJMOJTDHiMZweLzUQQHybvrYxmik033hthUD";
constexpr std::string_view kLargeFilePrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RURS1LCsq2mN5dhZi7mI5nBSs4BknzLvygit/S/j6kvV0ipakOTMdRomhfeXH7RMkeljkqBY8ojKZDH3Hhj5rFDBNSWj"
    "209wEAs=\n"
    "trusted comment: timestamp:1700000000\trole:filelist\n"
    "84LVXTK67adNo04bYjhneLo6mZVW+MUlrwdcOovMNEX9mYJtq8iTXLrigjtPskc3r75agaJk/TSmITPNnB9qAQ==\n";
constexpr std::string_view kLargeFileLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWRS1LCsq2mN5finrnGhBTm7y9IvxHE2yv848Vvdy+i4o6Uoi9tBy1VYcg3w+O7qdinEFk46TprflRuJKyES0qFIaf+w"
    "NyvVfQQ=\n"
    "trusted comment: timestamp:1700000000\trole:filelist\n"
    "fspHTyoH4vjhGlliVIj6emD2pfw4mIv/13UX9PgN7PAD0L1zSUA3qBAbXcg8LZg5OpwU2pm5ZpMhlTmCYqgxDw==\n";

// The size where one library's Ed25519 over a whole file fails: the digest form checks right;
// the legacy form checks right where the build says it does, and is refused with the advice to
// sign in the digest form elsewhere, never taken and never a crash.
TEST(SignatureVectorTest, HundredMegabyteFileChecksInBothForms) {
    if (!SignaturesSupported()) {
        GTEST_SKIP() << "built without signatures";
    }
    Sandbox box;
    const std::string file = box / "filelist.enc";
    WriteLargeFile(file);
    PublicKey key;
    ASSERT_TRUE(ParsePublicKey(kLargeFileKey, key));
    Signature prehashed;
    Signature legacy;
    ASSERT_TRUE(ParseSignature(kLargeFilePrehashed, prehashed));
    ASSERT_TRUE(ParseSignature(kLargeFileLegacy, legacy));

    TrustedFields fields;
    // SignatureRefusal returns an empty string when it accepts, and the reason as text when it
    // refuses.
    EXPECT_EQ(SignatureRefusal(PublishedRole::FileList, file, prehashed, key, fields), "");
    const std::string legacyRefusal =
        SignatureRefusal(PublishedRole::FileList, file, legacy, key, fields);
    // Without legacy checking, the legacy form is refused with advice to re-sign, and not treated
    // as a plain invalid signature.
    if (LegacySignaturesChecked()) {
        EXPECT_EQ(legacyRefusal, "");
    } else {
        EXPECT_EQ(legacyRefusal,
                  "legacy signature form, not checked here: sign in the prehashed form "
                  "(kestrel-publish, or minisign -S without -l)");
    }

    // One bit near the end of the file.
    constexpr uint64_t kAt = (100 << 20) - 3;
    uint8_t byte = 0;
    // ReadAt returns the count of bytes read, so 1 shows the byte is inside the file.
    ASSERT_EQ(platform::File::OpenRead(file).ReadAt(&byte, 1, kAt), 1);
    byte ^= 0x20;
    platform::File changed = platform::File::OpenWrite(file);
    ASSERT_TRUE(changed.Seek(kAt) && changed.WriteAll(&byte, 1) && changed.Close());
    EXPECT_EQ(VerifyFileSignature(file, prehashed, key), SignatureCheck::Invalid);
    // After the change, the legacy form gets kLegacyRefusal: Invalid where it is checked,
    // LegacyForm where it is refused unchecked.
    EXPECT_EQ(VerifyFileSignature(file, legacy, key), kLegacyRefusal);
}

// Secret key files made by libsodium, with the password "vịt quay" and three costs of scrypt
// (libsodium's own choice of its parameters: p 1 from the memory limit, p 1 from the work limit,
// and p 8), open in every build to the key they hold.
TEST(SignatureVectorTest, SecretKeyFilesOfEitherLibraryOpen) {
    if (!SignaturesSupported()) {
        GTEST_SKIP() << "built without signatures";
    }
    constexpr std::string_view kPublic = "RWQfc7r1AgQSmX7+4ZkCsDPy7r/CepXMyzascY8KtG+On0iNq9QEnPPF";
    constexpr std::string_view kFiles[] = {
        "untrusted comment: minisign encrypted secret key\n"
        "RWRTY0IyTaLhimTCw0y8jqzpSzIsWNNI4A8B3arvgt2m1ZKKOkYAAAgAAAAAAAAAAAEAAAAAnUIDINJxbe97h9wL2n"
        "i"
        "io14BQlkD2HdMvivhtKRqpweHHCLfOErHtAsIucM2GjtEj9KVCMRML+5gEM5lY9vON/"
        "GnbcJDUTyWoYgdDPDeqKW857"
        "Ul4HOEG+I/xUJpfOJdljiPufl1Yd8=\n",
        "untrusted comment: minisign encrypted secret key\n"
        "RWRTY0Iy5cHr4/"
        "spLUNz+WpnmJNXN8+q08pP1jcPkJT2D6MWeCIAAAQAAAAAAAAAAAIAAAAATYZ92YBIgwk2tjdN7bj"
        "X2igptvepEdiRvatjsGaMSdneGHK39BqRGM4Liqory0WCCI9xYD1g6ATZOwGhx/6SlPaMaqJ52FCzf2WkxeRhp/"
        "QEKI"
        "WF+tmGYOrQMkoayIFFqoEbuRqpgsE=\n",
        "untrusted comment: minisign encrypted secret key\n"
        "RWRTY0IyZMo3Elk7aigudiJ2QS9b7kiUKrGTYzYYoul5VAzkmNcAABAAAAAAAAAAQAAAAAAA7CHZS5VQZfy8UvtNQV"
        "y"
        "AFUouqGdWNMsfbEPNqEbxw7gk8jysf0rOpyEzC+0oVdjZAp2bv/BJrFxFQVBXU9uVx/DtEbjp0kCD2jgiOrL/"
        "MCQ9jO"
        "rIMQfaJ2tpi2uEBsl5qMTcPCWIzjA=\n",
    };
    PublicKey expected;
    ASSERT_TRUE(ParsePublicKey(kPublic, expected));
    Sandbox box;
    WriteFile(box / "f", "signed with a key read back\n");
    // Each file must open to a key with the expected key id that also signs something the matching
    // public key accepts.
    for (const std::string_view text : kFiles) {
        SecretKey key;
        std::string error;
        ASSERT_TRUE(ParseSecretKey(text, "vịt quay", key, error)) << error << "\n" << text;
        EXPECT_EQ(key.keyId, expected.keyId);
        Signature signature;
        ASSERT_TRUE(SignFile(box / "f", key, "timestamp:1", signature));
        EXPECT_EQ(VerifyFileSignature(box / "f", signature, expected), SignatureCheck::Valid);
        // The password without the diacritic is different input and must fail with the
        // wrong-password message.
        EXPECT_FALSE(ParseSecretKey(text, "vit quay", key, error));
        EXPECT_EQ(error, "wrong password");
    }
}

TEST(SignatureTextTest, ReadersRefuseMalformedText) {
    const std::string good(kMinisignPrehashed);
    Signature parsed;
    ASSERT_TRUE(ParseSignature(good, parsed));
    // A key id prints as 16 uppercase hex digits, and this key and the signature share the same
    // one.
    EXPECT_EQ(KeyIdText(parsed.keyId), "89CCF72290392847");
    // Formatting a parsed signature gives back the original text byte for byte.
    EXPECT_EQ(FormatSignature(parsed), good);
    // Only the first match of from is replaced, and each row starts again from the good text.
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
    // Each row names one change and whether the parser must still accept the text.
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
    // A leading blank and a trailing CRLF around the key line are trimmed.
    EXPECT_TRUE(ParsePublicKey(" " + std::string(kMinisignPublicKey) + "\r\n", key));
    EXPECT_EQ(KeyIdText(key.keyId), "89CCF72290392847");
    // The key one character short is refused.
    EXPECT_FALSE(ParsePublicKey("RWRHKDmQIvfMiW/esstvWQ6vTfQcCkYNQIco990OLpVTn6Jt+7wgnov", key));
    // The prefix a prehashed signature carries is refused in a public key.
    EXPECT_FALSE(ParsePublicKey("RURHKDmQIvfMiW/esstvWQ6vTfQcCkYNQIco990OLpVTn6Jt+7wgnovE", key));
    EXPECT_FALSE(ParsePublicKey("", key));
}

// Trusted comments are tab-separated name:value pairs; the rows show which values are taken.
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
    // Tabs and newlines in a value would break the comment into extra fields or lines, so
    // formatting turns each into a blank, as the read-back below shows.
    written.version = "1.2\tbeta\nx";
    const TrustedFields read = ParseTrustedComment(FormatTrustedComment(written));
    EXPECT_EQ(read.version, "1.2 beta x");
    EXPECT_EQ(read.role, "filelist");
    EXPECT_EQ(read.timestamp, 1700000000);
}

}  // namespace
