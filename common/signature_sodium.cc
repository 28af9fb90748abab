// Keys, signing and checking with libsodium: Ed25519, BLAKE2b and scrypt.
#include <sodium.h>

#include <cstring>
#include <vector>

#include "common/platform/fs.h"
#include "common/signature.h"

namespace {

constexpr size_t kSaltSize = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr size_t kChecksumSize = 32;
// Key id, secret key, checksum: the part of a secret key file that the password protects.
constexpr size_t kProtectedSize = 8 + crypto_sign_SECRETKEYBYTES + kChecksumSize;
constexpr size_t kSecretKeyFileSize = 2 + 2 + 2 + kSaltSize + 8 + 8 + kProtectedSize;
constexpr std::string_view kUntrusted = "untrusted comment: ";

bool Initialised() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Wiped when it goes away.
class SecretBytes {
public:
    explicit SecretBytes(size_t size) : m_bytes(size) {}
    ~SecretBytes() { sodium_memzero(m_bytes.data(), m_bytes.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    uint8_t* data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

void PutLittleEndian(uint8_t* to, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        to[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t GetLittleEndian(const uint8_t* from) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | from[i];
    }
    return value;
}

void Checksum(const KeyId& id, const uint8_t* secretKey, uint8_t* out) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kChecksumSize);
    crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>("Ed"), 2);
    crypto_generichash_update(&state, id.data(), id.size());
    crypto_generichash_update(&state, secretKey, crypto_sign_SECRETKEYBYTES);
    crypto_generichash_final(&state, out, kChecksumSize);
}

// XORs the protected part with the key scrypt derives from the password.
bool ApplyPasswordKey(uint8_t* protectedPart, std::string_view password, const uint8_t* salt,
                      uint64_t opsLimit, uint64_t memLimit) {
    SecretBytes stream(kProtectedSize);
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                           password.size(), salt, opsLimit,
                                           static_cast<size_t>(memLimit)) != 0) {
        return false;
    }
    for (size_t i = 0; i < kProtectedSize; ++i) {
        protectedPart[i] ^= stream.data()[i];
    }
    return true;
}

// The file's BLAKE2b-512 digest, or (legacy form) its whole content.
bool ReadSignedMessage(const std::string& path, bool prehashed, std::vector<uint8_t>& message) {
    platform::File file = platform::File::OpenRead(path);
    if (!file.IsOpen()) {
        return false;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<uint8_t> buffer(65536);
    message.clear();
    for (;;) {
        const std::ptrdiff_t n = file.Read(buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        if (prehashed) {
            crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(n));
        } else {
            message.insert(message.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    if (prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, message.data(), message.size());
    }
    return true;
}

std::vector<uint8_t> GlobalMessage(const Signature& signature) {
    std::vector<uint8_t> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    return message;
}

}  // namespace

bool SignaturesSupported() { return Initialised(); }

KeyDerivationCost SensitiveKeyDerivation() {
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
            crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

KeyDerivationCost InteractiveKeyDerivation() {
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE};
}

namespace {

// The secret key file's bytes; empty when the text is not one.
std::vector<uint8_t> SecretKeyBytes(std::string_view text) {
    const size_t firstEnd = text.find('\n');
    if (text.substr(0, kUntrusted.size()) != kUntrusted || firstEnd == std::string_view::npos) {
        return {};
    }
    std::string_view line = text.substr(firstEnd + 1);
    line = line.substr(0, line.find_first_of("\r\n"));
    std::vector<uint8_t> bytes(kSecretKeyFileSize + 3);
    size_t size = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &size,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        size != kSecretKeyFileSize || bytes[0] != 'E' || bytes[1] != 'd' || bytes[4] != 'B' ||
        bytes[5] != '2') {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace

bool IsEncryptedSecretKey(std::string_view text) {
    const std::vector<uint8_t> bytes = SecretKeyBytes(text);
    return !bytes.empty() && bytes[2] == 'S' && bytes[3] == 'c';
}

bool ParseSecretKey(std::string_view text, std::string_view password, SecretKey& key,
                    std::string& error) {
    if (!Initialised()) {
        error = "this build cannot use signing keys";
        return false;
    }
    std::vector<uint8_t> bytes = SecretKeyBytes(text);
    if (bytes.empty()) {
        error = "not a secret key";
        return false;
    }
    const bool encrypted = bytes[2] == 'S' && bytes[3] == 'c';
    if (!encrypted && (bytes[2] != 0 || bytes[3] != 0)) {
        error = "unknown key protection";
        return false;
    }
    uint8_t* salt = bytes.data() + 6;
    uint8_t* protectedPart = salt + kSaltSize + 16;
    if (encrypted &&
        !ApplyPasswordKey(protectedPart, password, salt, GetLittleEndian(salt + kSaltSize),
                          GetLittleEndian(salt + kSaltSize + 8))) {
        sodium_memzero(bytes.data(), bytes.size());
        error = "cannot derive the key from the password (not enough memory?)";
        return false;
    }
    std::copy(protectedPart, protectedPart + 8, key.keyId.begin());
    std::copy(protectedPart + 8, protectedPart + 8 + key.key.size(), key.key.begin());
    uint8_t checksum[kChecksumSize];
    Checksum(key.keyId, key.key.data(), checksum);
    const uint8_t* stored = protectedPart + 8 + key.key.size();
    // minisign leaves the checksum of a key stored in clear empty; the key's own public half
    // must then match its seed.
    bool intact = sodium_memcmp(checksum, stored, kChecksumSize) == 0 ||
                  (!encrypted && sodium_is_zero(stored, kChecksumSize));
    SecretBytes derived(crypto_sign_SECRETKEYBYTES);
    uint8_t publicHalf[crypto_sign_PUBLICKEYBYTES];
    intact =
        intact && crypto_sign_seed_keypair(publicHalf, derived.data(), key.key.data()) == 0 &&
        sodium_memcmp(publicHalf, key.key.data() + crypto_sign_SEEDBYTES, sizeof publicHalf) == 0;
    sodium_memzero(bytes.data(), bytes.size());
    if (!intact) {
        sodium_memzero(key.key.data(), key.key.size());
        error = encrypted ? "wrong password" : "damaged secret key";
        return false;
    }
    return true;
}

std::string FormatSecretKey(const SecretKey& key, bool encrypt, std::string_view password,
                            KeyDerivationCost cost) {
    if (!Initialised()) {
        return {};
    }
    SecretBytes bytes(kSecretKeyFileSize);
    uint8_t* b = bytes.data();
    std::memset(b, 0, bytes.size());
    std::memcpy(b, encrypt ? "EdScB2" : "Ed\0\0B2", 6);
    uint8_t* salt = b + 6;
    uint8_t* protectedPart = salt + kSaltSize + 16;
    if (encrypt) {
        randombytes_buf(salt, kSaltSize);
        PutLittleEndian(salt + kSaltSize, cost.opsLimit);
        PutLittleEndian(salt + kSaltSize + 8, cost.memLimit);
    }
    std::copy(key.keyId.begin(), key.keyId.end(), protectedPart);
    std::copy(key.key.begin(), key.key.end(), protectedPart + 8);
    Checksum(key.keyId, key.key.data(), protectedPart + 8 + key.key.size());
    if (encrypt && !ApplyPasswordKey(protectedPart, password, salt, cost.opsLimit, cost.memLimit)) {
        return {};
    }
    std::string line(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(line.data(), line.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    line.resize(std::strlen(line.c_str()));
    return std::string(kUntrusted) + "minisign " + (encrypt ? "encrypted" : "unencrypted") +
           " secret key\n" + line + "\n";
}

bool GenerateKeyPair(SecretKey& secretKey, PublicKey& publicKey) {
    if (!Initialised()) {
        return false;
    }
    randombytes_buf(secretKey.keyId.data(), secretKey.keyId.size());
    crypto_sign_keypair(publicKey.key.data(), secretKey.key.data());
    publicKey.keyId = secretKey.keyId;
    return true;
}

bool SignFile(const std::string& path, const SecretKey& key, const std::string& trustedComment,
              Signature& signature) {
    if (!Initialised() ||
        trustedComment.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return false;
    }
    std::vector<uint8_t> message;
    if (!ReadSignedMessage(path, true, message)) {
        return false;
    }
    signature.untrustedComment = "signature from kestrel-publish secret key";
    signature.prehashed = true;
    signature.keyId = key.keyId;
    crypto_sign_detached(signature.signature.data(), nullptr, message.data(), message.size(),
                         key.key.data());
    signature.trustedComment = trustedComment;
    const std::vector<uint8_t> global = GlobalMessage(signature);
    crypto_sign_detached(signature.globalSignature.data(), nullptr, global.data(), global.size(),
                         key.key.data());
    return true;
}

SignatureCheck VerifyFileSignature(const std::string& path, const Signature& signature,
                                   const PublicKey& key) {
    if (!Initialised()) {
        return SignatureCheck::Unsupported;
    }
    if (signature.keyId != key.keyId) {
        return SignatureCheck::OtherKey;
    }
    std::vector<uint8_t> message;
    if (!ReadSignedMessage(path, signature.prehashed, message)) {
        return SignatureCheck::Unreadable;
    }
    const std::vector<uint8_t> global = GlobalMessage(signature);
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0 ||
        crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return SignatureCheck::Invalid;
    }
    return SignatureCheck::Valid;
}
