// The signature library of the Linux build: libsodium.
#include <sodium.h>

#include "common/signature_backend.h"

namespace signature_backend {

// The result of sodium_init is cached in a function-local static, so initialisation runs once,
// even from several threads, and a failure is never retried. Values of zero or more mean success
// (one means it was already initialised), and every other function here checks this first.
bool Ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ChecksWholeFileMessages() { return true; }

// `failed` is sticky. Once init or any update fails, later updates are skipped and Final returns
// false, so a caller only needs to check Final.
struct Blake2b::State {
    crypto_generichash_state state;
    size_t digestSize = 0;
    bool failed = false;
};

Blake2b::Blake2b(size_t digestSize) : m_state(std::make_unique<State>()) {
    m_state->digestSize = digestSize;
    // A digest size that libsodium does not accept makes init fail, and the object then stays
    // failed.
    m_state->failed =
        !Ready() || crypto_generichash_init(&m_state->state, nullptr, 0, digestSize) != 0;
}

Blake2b::~Blake2b() = default;

void Blake2b::Update(const uint8_t* data, size_t size) {
    // Short-circuiting keeps libsodium from being handed a state whose init or an earlier update
    // failed.
    m_state->failed =
        m_state->failed || crypto_generichash_update(&m_state->state, data, size) != 0;
}

bool Blake2b::Final(uint8_t* digest) {
    // `digest` must hold the `digestSize` given to the constructor.
    return !m_state->failed &&
           crypto_generichash_final(&m_state->state, digest, m_state->digestSize) == 0;
}

bool Ed25519Verify(const uint8_t* signature, const uint8_t* message, size_t size,
                   const uint8_t* publicKey) {
    return Ready() && crypto_sign_verify_detached(signature, message, size, publicKey) == 0;
}

bool Ed25519Sign(uint8_t* signature, const uint8_t* message, size_t size,
                 const uint8_t* secretKey) {
    // No length pointer is passed because a detached signature always fills crypto_sign_BYTES
    // bytes of `signature`.
    return Ready() && crypto_sign_detached(signature, nullptr, message, size, secretKey) == 0;
}

bool Ed25519PublicKey(const uint8_t* seed, uint8_t* publicKey) {
    // The whole secret key is derived only to obtain its public half. It is wiped afterwards,
    // whether or not derivation succeeded, with a call the compiler may not drop.
    uint8_t secretKey[crypto_sign_SECRETKEYBYTES];
    const bool made = Ready() && crypto_sign_seed_keypair(publicKey, secretKey, seed) == 0;
    sodium_memzero(secretKey, sizeof secretKey);
    return made;
}

bool RandomBytes(uint8_t* out, size_t size) {
    if (!Ready()) {
        return false;
    }
    randombytes_buf(out, size);
    return true;
}

bool Scrypt(uint8_t* out, size_t size, std::string_view password, const uint8_t* salt,
            uint64_t opsLimit, uint64_t memLimit) {
    // The limit is checked before the cast. On a 32-bit size_t a limit of 2^33 fails here instead
    // of silently truncating to 0.
    return Ready() && memLimit <= SIZE_MAX &&
           crypto_pwhash_scryptsalsa208sha256(out, size, password.data(), password.size(), salt,
                                              opsLimit, static_cast<size_t>(memLimit)) == 0;
}

}  // namespace signature_backend
