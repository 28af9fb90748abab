// The cryptography under the signature formats of signature.cc, from the library the build
// chooses (the KESTREL_SIGNATURE_LIBRARY option): libsodium (signature_sodium.cc), libgcrypt
// (signature_gcrypt.cc), or none (signature_unavailable.cc). Everything else about keys and
// signatures is shared, so that every build reads and writes the same files.
//
// Every operation reports the library's failure in its result; callers treat a failure as a
// refusal, never as a good answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace signature_backend {

// False when the library is missing from the build or could not be started.
bool Ready();

// True when Ed25519 checks of a whole file as the message (the legacy signature form) are right
// at every size. Where they are not, such signatures are refused without being checked.
bool ChecksWholeFileMessages();

// Unkeyed BLAKE2b with a digest of 32 or 64 bytes, fed in pieces.
class Blake2b {
public:
    explicit Blake2b(size_t digestSize);
    ~Blake2b();
    Blake2b(const Blake2b&) = delete;
    Blake2b& operator=(const Blake2b&) = delete;

    void Update(const uint8_t* data, size_t size);
    // Writes the digest; false when the library failed at any step.
    [[nodiscard]] bool Final(uint8_t* digest);

private:
    struct State;  // the library's, with the digest's size and whether a step failed
    std::unique_ptr<State> m_state;
};

// True only when the library says that `signature` is a good Ed25519 signature of the message by
// `publicKey` (32 bytes).
[[nodiscard]] bool Ed25519Verify(const uint8_t* signature, const uint8_t* message, size_t size,
                                 const uint8_t* publicKey);
// Signs with a secret key of 64 bytes (the seed, then the public key).
[[nodiscard]] bool Ed25519Sign(uint8_t* signature, const uint8_t* message, size_t size,
                               const uint8_t* secretKey);
// The public key (32 bytes) that belongs to a seed (32 bytes).
[[nodiscard]] bool Ed25519PublicKey(const uint8_t* seed, uint8_t* publicKey);

// Bytes from the system's strong random source.
[[nodiscard]] bool RandomBytes(uint8_t* out, size_t size);

// scrypt (salsa20/8) of the password with a 32-byte salt, its cost given as the two limits that
// secret key files store: an amount of work and an amount of memory in bytes.
[[nodiscard]] bool Scrypt(uint8_t* out, size_t size, std::string_view password, const uint8_t* salt,
                          uint64_t opsLimit, uint64_t memLimit);

}  // namespace signature_backend
