// The stand-in for builds without a signature library: nothing can be signed or checked, and the
// launcher refuses to start when a deployment asks for signatures.
#include "common/signature_backend.h"

namespace signature_backend {

bool Ready() { return false; }
bool ChecksWholeFileMessages() { return false; }

struct Blake2b::State {};
Blake2b::Blake2b(size_t) {}
Blake2b::~Blake2b() = default;
void Blake2b::Update(const uint8_t*, size_t) {}
bool Blake2b::Final(uint8_t*) { return false; }

bool Ed25519Verify(const uint8_t*, const uint8_t*, size_t, const uint8_t*) { return false; }
bool Ed25519Sign(uint8_t*, const uint8_t*, size_t, const uint8_t*) { return false; }
bool Ed25519PublicKey(const uint8_t*, uint8_t*) { return false; }
bool RandomBytes(uint8_t*, size_t) { return false; }
bool Scrypt(uint8_t*, size_t, std::string_view, const uint8_t*, uint64_t, uint64_t) {
    return false;
}

}  // namespace signature_backend
