// The signature library of the Windows build: libgcrypt, linked in statically.
//
// Its Ed25519 fails on long messages (above about 64 KiB, with an error or an abort, never a good
// answer), so it is given only short ones: a file's digest and the signature of a trusted
// comment. Signatures that cover a whole file (the legacy form) are refused unchecked.
#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "common/signature_backend.h"

namespace signature_backend {
namespace {

// Far above any message this program signs or checks (64 bytes of digest, or a signature and a
// trusted comment of at most 1024 bytes), and far below where the library fails.
constexpr size_t kLongestMessage = 4096;

// The library's notes (on Windows, one about disk statistics each time it gathers entropy) would
// land among a console program's lines; its failures reach us as results, its warnings go on.
void LogLibraryMessage(void*, int level, const char* format, va_list arguments) {
    if (level >= GCRY_LOG_WARN && level != GCRY_LOG_DEBUG) {
        std::vfprintf(stderr, format, arguments);
    }
}

bool Started() {
    static const bool ready = [] {
        gcry_set_log_handler(LogLibraryMessage, nullptr);
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            return false;
        }
        // Secrets are wiped by the shared code; the library's locked memory pool is not used.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0;
    }();
    return ready;
}

struct SexpRelease {
    void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;

// An S-expression from a format whose "%b" items each take a length and the bytes.
template <typename... Items>
Sexp Build(const char* format, Items... items) {
    gcry_sexp_t sexp = nullptr;
    if (gcry_sexp_build(&sexp, nullptr, format, items...) != 0) {
        return nullptr;
    }
    return Sexp(sexp);
}

// The data a signature covers: the message itself, as Ed25519 signs it.
Sexp Message(const uint8_t* message, size_t size) {
    if (size > kLongestMessage) {
        return nullptr;
    }
    return Build("(data(flags eddsa)(hash-algo sha512)(value %b))", static_cast<int>(size),
                 message);
}

// Copies the 32 bytes of the named item of `sexp`; false when it is missing or of another size.
bool Item32(gcry_sexp_t sexp, const char* name, uint8_t* out) {
    const Sexp item(gcry_sexp_find_token(sexp, name, 0));
    size_t size = 0;
    const char* data = item ? gcry_sexp_nth_data(item.get(), 1, &size) : nullptr;
    if (data == nullptr || size != 32) {
        return false;
    }
    std::copy(data, data + size, out);
    return true;
}

// The N and p that libsodium chooses for scrypt from the two limits that key files store (r is
// always 8), so that a key file made by either library opens with the other: with little work
// for the memory allowed, p is 1 and N the largest power of two that the work allows; otherwise N
// is the largest that the memory allows, and p takes the work left.
bool ScryptCost(uint64_t opsLimit, uint64_t memLimit, uint64_t& n, uint64_t& p) {
    constexpr uint64_t r = 8;
    opsLimit = std::max<uint64_t>(opsLimit, 32768);
    const bool workBound = opsLimit < memLimit / 32;
    const uint64_t largestN = workBound ? opsLimit / (r * 4) : memLimit / (r * 128);
    int log2N = 1;
    while (log2N < 63 && (uint64_t{1} << log2N) <= largestN / 2) {
        ++log2N;
    }
    n = uint64_t{1} << log2N;
    p = workBound ? 1 : std::min<uint64_t>((opsLimit / 4) / n, 0x3fffffff) / r;
    return p != 0 && n <= INT_MAX;
}

}  // namespace

bool Ready() { return Started(); }

bool ChecksWholeFileMessages() { return false; }

struct Blake2b::State {
    gcry_md_hd_t handle = nullptr;
    size_t digestSize = 0;
    bool failed = false;
    ~State() {
        if (handle != nullptr) {
            gcry_md_close(handle);
        }
    }
};

Blake2b::Blake2b(size_t digestSize) : m_state(std::make_unique<State>()) {
    const int algorithm = digestSize == 64   ? GCRY_MD_BLAKE2B_512
                          : digestSize == 32 ? GCRY_MD_BLAKE2B_256
                                             : 0;
    m_state->digestSize = digestSize;
    m_state->failed =
        !Started() || algorithm == 0 || gcry_md_open(&m_state->handle, algorithm, 0) != 0;
}

Blake2b::~Blake2b() = default;

void Blake2b::Update(const uint8_t* data, size_t size) {
    if (!m_state->failed) {
        gcry_md_write(m_state->handle, data, size);
    }
}

bool Blake2b::Final(uint8_t* digest) {
    const unsigned char* result = m_state->failed ? nullptr : gcry_md_read(m_state->handle, 0);
    if (result == nullptr) {
        return false;
    }
    std::copy(result, result + m_state->digestSize, digest);
    return true;
}

bool Ed25519Verify(const uint8_t* signature, const uint8_t* message, size_t size,
                   const uint8_t* publicKey) {
    if (!Started()) {
        return false;
    }
    const Sexp key = Build("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32, publicKey);
    const Sexp value = Build("(sig-val(eddsa(r %b)(s %b)))", 32, signature, 32, signature + 32);
    const Sexp data = Message(message, size);
    return key && value && data && gcry_pk_verify(value.get(), data.get(), key.get()) == 0;
}

bool Ed25519Sign(uint8_t* signature, const uint8_t* message, size_t size,
                 const uint8_t* secretKey) {
    if (!Started()) {
        return false;
    }
    const Sexp key = Build("(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))", 32,
                           secretKey + 32, 32, secretKey);
    const Sexp data = Message(message, size);
    gcry_sexp_t made = nullptr;
    if (!key || !data || gcry_pk_sign(&made, data.get(), key.get()) != 0) {
        return false;
    }
    const Sexp value(made);
    return Item32(value.get(), "r", signature) && Item32(value.get(), "s", signature + 32);
}

bool Ed25519PublicKey(const uint8_t* seed, uint8_t* publicKey) {
    const Sexp key = Started()
                         ? Build("(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))", 32, seed)
                         : nullptr;
    gcry_ctx_t context = nullptr;
    if (!key || gcry_mpi_ec_new(&context, key.get(), nullptr) != 0) {
        return false;
    }
    // The point that belongs to the secret, in Ed25519's 32-byte encoding.
    gcry_mpi_t point = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
    gcry_ctx_release(context);
    unsigned int bits = 0;
    const auto* bytes = point != nullptr && gcry_mpi_get_flag(point, GCRYMPI_FLAG_OPAQUE)
                            ? static_cast<const uint8_t*>(gcry_mpi_get_opaque(point, &bits))
                            : nullptr;
    const bool made = bytes != nullptr && bits == 256;
    if (made) {
        std::copy(bytes, bytes + 32, publicKey);
    }
    gcry_mpi_release(point);
    return made;
}

bool RandomBytes(uint8_t* out, size_t size) {
    if (!Started()) {
        return false;
    }
    gcry_randomize(out, size, GCRY_VERY_STRONG_RANDOM);
    return true;
}

bool Scrypt(uint8_t* out, size_t size, std::string_view password, const uint8_t* salt,
            uint64_t opsLimit, uint64_t memLimit) {
    uint64_t n = 0;
    uint64_t p = 0;
    return Started() && ScryptCost(opsLimit, memLimit, n, p) &&
           gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_SCRYPT, static_cast<int>(n),
                           salt, 32, static_cast<unsigned long>(p), size, out) == 0;
}

}  // namespace signature_backend
