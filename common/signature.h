// Detached Ed25519 signatures of published files, in the minisign text format, so that
// publishers can make and check them with the minisign program as well as with kestrel-publish.
//
// A signature file ("FILE.minisig") has four lines: an untrusted comment, the base64 of the
// algorithm ("ED": the signature covers the file's BLAKE2b-512 digest; "Ed": the file itself),
// the signer's key id and the 64-byte signature, a trusted comment, and the base64 of a second
// signature over the first one and the trusted comment's text. A public key is the base64 of
// "Ed", the key id and the 32-byte key; a secret key file holds the key id and the secret key,
// encrypted with a key that scrypt derives from a password (or stored in clear).
//
// A build without a signature library (the KESTREL_SIGNATURES option) has these functions too:
// SignaturesSupported() says false and every reader, signer and check fails.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId keyId{};
    std::array<uint8_t, 32> key{};
};

struct SecretKey {
    KeyId keyId{};
    std::array<uint8_t, 64> key{};  // the seed followed by the public key
    ~SecretKey();                   // wipes the key
};

struct Signature {
    std::string untrustedComment;
    bool prehashed = true;  // "ED"; false for the legacy "Ed" form
    KeyId keyId{};
    std::array<uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<uint8_t, 64> globalSignature{};
};

// False in a build that cannot check signatures.
bool SignaturesSupported();
// False where the legacy form cannot be checked right at every size (the library of the Windows
// build): such signatures are then refused unchecked (SignatureCheck::LegacyForm).
bool LegacySignaturesChecked();

// The key id as minisign prints it: 16 upper-case hex digits of the id read as a little-endian
// number.
std::string KeyIdText(const KeyId& id);

// Reads a public key: its base64 line alone, or a key file (an untrusted comment line, then the
// base64 line). Surrounding blanks and line ends are allowed.
[[nodiscard]] bool ParsePublicKey(std::string_view text, PublicKey& key);
// The base64 line of a public key, the text a deployment's PublicKey value holds.
std::string PublicKeyText(const PublicKey& key);
// A public key file as minisign writes it.
std::string FormatPublicKeyFile(const PublicKey& key);

[[nodiscard]] bool ParseSignature(std::string_view text, Signature& signature);
std::string FormatSignature(const Signature& signature);
// Reads and parses a signature file; false when it cannot be read, is too large to be one, or
// does not parse.
[[nodiscard]] bool ReadSignatureFile(const std::string& path, Signature& signature);
[[nodiscard]] bool WriteSignatureFile(const std::string& path, const Signature& signature);

// The cost of deriving a secret key's encryption key from its password.
struct KeyDerivationCost {
    uint64_t opsLimit;
    uint64_t memLimit;
};
// What minisign itself uses (about a second and 1 GiB of memory).
KeyDerivationCost SensitiveKeyDerivation();
// A cheap cost for tests.
KeyDerivationCost InteractiveKeyDerivation();

// True when a secret key file's key is encrypted (a password is needed to read it).
bool IsEncryptedSecretKey(std::string_view text);
// Reads a secret key file; `password` is ignored for a key stored in clear. False with `error`
// set ("wrong password", "not a secret key", ...).
[[nodiscard]] bool ParseSecretKey(std::string_view text, std::string_view password, SecretKey& key,
                                  std::string& error);
// A secret key file; encrypted with `password` unless `encrypt` is false. Empty on failure.
std::string FormatSecretKey(const SecretKey& key, bool encrypt, std::string_view password,
                            KeyDerivationCost cost);

[[nodiscard]] bool GenerateKeyPair(SecretKey& secretKey, PublicKey& publicKey);

// Signs a file's BLAKE2b-512 digest ("ED") and the trusted comment. False when the file cannot
// be read, the comment holds a line break or is longer than a signature file may hold it, or the
// library fails.
[[nodiscard]] bool SignFile(const std::string& path, const SecretKey& key,
                            const std::string& trustedComment, Signature& signature);

enum class SignatureCheck {
    Valid,
    OtherKey,     // made with another key
    Invalid,      // the file, the signature or the trusted comment was changed (or the
                  // library failed: nothing else counts as good)
    LegacyForm,   // made in the legacy form, which this build does not check
    Unreadable,   // the file cannot be read
    Unsupported,  // this build cannot check signatures
};
SignatureCheck VerifyFileSignature(const std::string& path, const Signature& signature,
                                   const PublicKey& key);

// The fields of a publication's trusted comment: tab-separated "name:value" pairs, e.g.
// "timestamp:1700000000<TAB>file:filelist.enc<TAB>role:filelist<TAB>version:1.2". Fields
// without a colon (minisign's "hashed") are ignored.
struct TrustedFields {
    bool hasTimestamp = false;
    int64_t timestamp = 0;  // seconds since 1970, UTC
    std::string file;
    std::string role;
    std::string version;
};
TrustedFields ParseTrustedComment(std::string_view comment);
std::string FormatTrustedComment(const TrustedFields& fields);
