// The readers of signatures, public keys and trusted comments, on any text. Nothing may crash;
// whatever a reader accepts, its writer writes back as text that reads the same; a signature
// read from the input never verifies a file it was not made for with a key that did not make
// it (the file and the key are fixed here, and no input can hold a signature of them).
//
// Input: byte 0 picks the reader (0: signature, 1: public key, 2: trusted comment); the rest is
// the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/publication.h"
#include "common/signature.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Fixed {
    std::string file;
    PublicKey key;
};

const Fixed& Setup() {
    static const Fixed fixed = [] {
        Fixed f;
        f.file = fuzz_support::TempFolder("signature") + "/filelist.enc";
        fuzz_support::WriteBytes(f.file, "[ServerConfig]\r\nVersionName=1\r\n");
        SecretKey secret;
        if (SignaturesSupported() && !GenerateKeyPair(secret, f.key)) {
            fuzz_support::Fail("cannot make a key");
        }
        return f;
    }();
    return fixed;
}

bool SameSignature(const Signature& a, const Signature& b) {
    return a.untrustedComment == b.untrustedComment && a.prehashed == b.prehashed &&
           a.keyId == b.keyId && a.signature == b.signature &&
           a.trustedComment == b.trustedComment && a.globalSignature == b.globalSignature;
}

void CheckSignature(const std::string& text) {
    Signature signature;
    if (!ParseSignature(text, signature)) {
        return;
    }
    const std::string written = FormatSignature(signature);
    Signature again;
    FUZZ_CHECK(ParseSignature(written, again) && SameSignature(signature, again),
               "a signature does not read back as it was written");
    const Fixed& fixed = Setup();
    if (SignaturesSupported()) {
        signature.keyId = fixed.key.keyId;  // past the key id, into the signatures themselves
        FUZZ_CHECK(VerifyFileSignature(fixed.file, signature, fixed.key) == SignatureCheck::Invalid,
                   "a signature from the input verified");
        TrustedFields fields;
        FUZZ_CHECK(
            !SignatureRefusal(PublishedRole::FileList, fixed.file, signature, fixed.key, fields)
                 .empty(),
            "a signature from the input was accepted");
    }
}

void CheckPublicKey(const std::string& text) {
    PublicKey key;
    if (!ParsePublicKey(text, key)) {
        return;
    }
    PublicKey line;
    PublicKey file;
    FUZZ_CHECK(
        ParsePublicKey(PublicKeyText(key), line) && line.keyId == key.keyId && line.key == key.key,
        "a public key does not read back from its line");
    FUZZ_CHECK(ParsePublicKey(FormatPublicKeyFile(key), file) && file.keyId == key.keyId &&
                   file.key == key.key,
               "a public key does not read back from its file");
}

void CheckTrustedComment(const std::string& text) {
    const TrustedFields fields = ParseTrustedComment(text);
    FUZZ_CHECK(!fields.hasTimestamp || fields.timestamp >= 0, "a negative signing time");
    if (!fields.hasTimestamp) {
        return;
    }
    const TrustedFields again = ParseTrustedComment(FormatTrustedComment(fields));
    FUZZ_CHECK(again.hasTimestamp && again.timestamp == fields.timestamp,
               "the signing time does not read back");
    FUZZ_CHECK(fields.role.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
                   again.role == fields.role,
               "the role does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            CheckSignature(text);
            break;
        case 1:
            CheckPublicKey(text);
            break;
        default:
            CheckTrustedComment(text);
            break;
    }
    return 0;
}
