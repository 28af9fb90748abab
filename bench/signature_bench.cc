// Checks a file's detached signature the way the launcher does, and prints the result with the
// seconds the check took (reading and hashing the file included, starting the program not):
//   signature_bench FILE SIGNATURE PUBLICKEY
#include <chrono>
#include <cstdio>
#include <string>

#include "common/files.h"
#include "common/signature.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: signature_bench FILE SIGNATURE PUBLICKEY\n");
        return 2;
    }
    std::string keyText;
    PublicKey key;
    Signature signature;
    if (!ReadWholeFile(argv[3], keyText, 4096) || !ParsePublicKey(keyText, key) ||
        !ReadSignatureFile(argv[2], signature)) {
        std::fprintf(stderr, "signature_bench: cannot read the key or the signature\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const SignatureCheck check = VerifyFileSignature(argv[1], signature, key);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    static const char* const kNames[] = {"valid",       "other-key",  "invalid",
                                         "legacy-form", "unreadable", "unsupported"};
    std::printf("%s %.3f\n", kNames[static_cast<int>(check)], taken.count());
    return check == SignatureCheck::Valid ? 0 : 1;
}
