// Keys and signatures in their text forms, signing and checking; the cryptographic operations
// come from the library the build chooses (signature_backend.h).
#include "common/signature.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/files.h"
#include "common/platform/fs.h"
#include "common/signature_backend.h"
#include "common/text.h"

namespace backend = signature_backend;

namespace {

// Both prefixes are matched with substr(0, size), so a line shorter than the prefix compares
// unequal instead of throwing.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// A character's index in this string is its 6-bit value; FromBase64 finds that index for each
// character it reads.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// minisign refuses longer comments; so do we, which also bounds what a server can make us hold.
constexpr size_t kMaxCommentLength = 1024;

// Encodes each group of three bytes as four characters and pads a short last group with '='.
// Example: size 4 reserves (4+2)/3*4 = 8 characters, and the second group holds one byte, so it
// ends in "==".
std::string Base64(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // Bytes missing from a short last group count as zero, so the leading sextets are still
        // right; the '=' below replaces the sextets that would hold only those zeros.
        const uint32_t n = (uint32_t{data[i]} << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) |
                           (i + 2 < size ? data[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Strict: padded to whole groups, no blanks, unused bits zero, so that every accepted text is
// the one Base64 writes.
std::optional<std::vector<uint8_t>> FromBase64(std::string_view text) {
    // Empty text is refused, so a present result always holds at least one byte.
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    // Each group of four characters yields at most three bytes, so 8 characters reserve 6.
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        int padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            uint32_t value = 0;
            // '=' is taken as padding only at positions 2 and 3 of the last group. Anywhere else
            // it reaches the alphabet lookup and fails. Padding adds the value 0 to n, so the
            // shifts stay aligned.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
            } else {
                const size_t at = kAlphabet.find(c);
                // Any letter after a '=' in the same group is refused, so padding can only be a
                // tail of one or two characters.
                if (at == std::string_view::npos || c == '\0' || padding != 0) {
                    return std::nullopt;
                }
                value = static_cast<uint32_t>(at);
            }
            n = (n << 6) | value;
        }
        // With one '=', the low 8 bits of n hold 2 leftover bits of the third character. With two,
        // the low 16 bits hold 4 bits of the second character. Requiring them to be zero stops two
        // texts from decoding to the same bytes.
        if ((padding == 1 && (n & 0xff) != 0) || (padding == 2 && (n & 0xffff) != 0)) {
            return std::nullopt;
        }
        // Each group gives three bytes, minus one for each '='.
        out.push_back(static_cast<uint8_t>(n >> 16));
        if (padding < 2) {
            out.push_back(static_cast<uint8_t>(n >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<uint8_t>(n));
        }
    }
    return out;
}

// The text split into lines; a "\r" before a line end and a last line end are allowed.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final "\n" leaves the text empty and ends the loop, so it adds no empty last line, but an
    // inner blank line is kept. For example, "a\r\nb\n" gives {"a","b"} and "a\n\nb" gives
    // {"a","","b"}.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only one '\r' directly before the line end is removed.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The blanks around a signature's or a key's lines.
constexpr std::string_view kLineBlanks = " \t\r\n";

bool IsCommentText(std::string_view text) {
    // The length is counted in bytes. The three-character view is needed because a plain literal
    // would stop at its NUL, so NUL would not be searched for.
    return text.size() <= kMaxCommentLength &&
           text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

template <size_t N>
void CopyTo(std::array<uint8_t, N>& to, const uint8_t* from) {
    // Reads exactly N bytes from `from`. Every caller checks the decoded size first, so the read
    // stays inside the buffer.
    std::copy(from, from + N, to.begin());
}

// Zeroes bytes in a way the compiler keeps, for secrets about to go away.
void Wipe(uint8_t* bytes, size_t size) {
    // Each store through a volatile pointer is an observable side effect, so it is not dropped as
    // a dead store before the memory is released.
    volatile uint8_t* volatileBytes = bytes;
    for (size_t i = 0; i < size; ++i) {
        volatileBytes[i] = 0;
    }
}

}  // namespace

// Only the key bytes are wiped; the key id is printed and published.
SecretKey::~SecretKey() { Wipe(key.data(), key.size()); }

std::string KeyIdText(const KeyId& id) {
    std::string text;
    // Walks from the last byte to the first, so the most significant byte of the little-endian id
    // comes first. For example, bytes 01 00 00 00 00 00 00 AB give "AB00000000000001".
    for (size_t i = id.size(); i-- > 0;) {
        char hex[3];
        // A buffer of 3 holds the two hex digits and the terminating NUL.
        std::snprintf(hex, sizeof hex, "%02X", id[i]);
        text += hex;
    }
    return text;
}

bool ParsePublicKey(std::string_view text, PublicKey& key) {
    // Trimming the whole text first keeps blanks and line ends around it from producing extra
    // lines.
    std::vector<std::string_view> lines = Lines(Trim(text, kLineBlanks));
    // Only a two-line text loses its first line, and only when that line starts with the untrusted
    // prefix. A lone base64 line passes straight through.
    if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted) {
        lines.erase(lines.begin());
    }
    if (lines.size() != 1) {
        return false;
    }
    const auto bytes = FromBase64(Trim(lines[0], kLineBlanks));
    // 42 bytes are "Ed", an 8-byte key id and a 32-byte key, which is why the copies below start
    // at offsets 2 and 10.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return false;
    }
    CopyTo(key.keyId, bytes->data() + 2);
    CopyTo(key.key, bytes->data() + 10);
    return true;
}

std::string PublicKeyText(const PublicKey& key) {
    // Builds the same 42-byte layout that ParsePublicKey reads, which encodes to 56 characters.
    std::vector<uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key.keyId.begin(), key.keyId.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return Base64(bytes.data(), bytes.size());
}

std::string FormatPublicKeyFile(const PublicKey& key) {
    // The comment line carries the key id as KeyIdText prints it. ParsePublicKey checks only the
    // line's prefix, not this content.
    return std::string(kUntrusted) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
           PublicKeyText(key) + "\n";
}

bool ParseSignature(std::string_view text, Signature& signature) {
    // Nothing is trimmed here. The text must be exactly four lines, with at most a final line end
    // and a '\r' before each line end.
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted) {
        return false;
    }
    const std::string_view untrusted = lines[0].substr(kUntrusted.size());
    const std::string_view trusted = lines[2].substr(kTrusted.size());
    // The first line decodes to 'E', then 'D' or 'd', the 8-byte key id and the 64-byte signature:
    // 74 bytes in all.
    const auto first = FromBase64(lines[1]);
    const auto global = FromBase64(lines[3]);
    // Both comments must pass IsCommentText, so any parsed signature can be written back by
    // FormatSignature with each comment on one line.
    if (!IsCommentText(untrusted) || !IsCommentText(trusted) || !first || first->size() != 74 ||
        !global || global->size() != 64 || (*first)[0] != 'E' ||
        ((*first)[1] != 'D' && (*first)[1] != 'd')) {
        return false;
    }
    signature.untrustedComment = untrusted;
    signature.prehashed = (*first)[1] == 'D';
    CopyTo(signature.keyId, first->data() + 2);
    CopyTo(signature.signature, first->data() + 10);
    signature.trustedComment = trusted;
    CopyTo(signature.globalSignature, global->data());
    return true;
}

std::string FormatSignature(const Signature& signature) {
    // Lays out the same bytes ParseSignature reads. The comment fields are written as given,
    // without being checked here.
    std::vector<uint8_t> first{'E', static_cast<uint8_t>(signature.prehashed ? 'D' : 'd')};
    first.insert(first.end(), signature.keyId.begin(), signature.keyId.end());
    first.insert(first.end(), signature.signature.begin(), signature.signature.end());
    return std::string(kUntrusted) + signature.untrustedComment + "\n" +
           Base64(first.data(), first.size()) + "\n" + std::string(kTrusted) +
           signature.trustedComment + "\n" +
           Base64(signature.globalSignature.data(), signature.globalSignature.size()) + "\n";
}

bool ReadSignatureFile(const std::string& path, Signature& signature) {
    // Two comments at their longest, the two base64 lines and the line ends.
    constexpr size_t kMaxSignatureFile = 2 * (kMaxCommentLength + 24) + 104 + 92 + 8 - 1;
    std::string text;
    // The size limit lets an oversized file be refused before it is parsed.
    return ReadWholeFile(path, text, kMaxSignatureFile) && ParseSignature(text, signature);
}

bool WriteSignatureFile(const std::string& path, const Signature& signature) {
    const std::string text = FormatSignature(signature);
    platform::File file = platform::File::Create(path);
    // Writing happens only if the file opened, and a failing Close also yields false.
    return file.IsOpen() && file.WriteAll(text.data(), text.size()) && file.Close();
}

TrustedFields ParseTrustedComment(std::string_view comment) {
    TrustedFields fields;
    // Splits the comment at tabs. Within a field, only the first colon separates name and value,
    // so "version:1:2" gives "1:2". Fields without a colon are skipped, and the first usable
    // occurrence of each name wins.
    while (!comment.empty()) {
        const size_t end = comment.find('\t');
        const std::string_view field = comment.substr(0, end);
        // When no tab is left, the comment becomes empty, so the loop ends after this field.
        comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = field.substr(colon + 1);
        if (name == "timestamp" && !fields.hasTimestamp) {
            // At most 18 digits, which a 64-bit count always holds.
            bool digits = !value.empty() && value.size() <= 18;
            int64_t seconds = 0;
            // The loop stops at the first non-digit. The partial value in seconds is kept only
            // when every character was a digit, so "timestamp:x\ttimestamp:7" still yields 7.
            for (size_t i = 0; digits && i < value.size(); ++i) {
                digits = value[i] >= '0' && value[i] <= '9';
                seconds = seconds * 10 + (value[i] - '0');
            }
            if (digits) {
                fields.hasTimestamp = true;
                fields.timestamp = seconds;
            }
        } else if (name == "file" && fields.file.empty()) {
            fields.file = value;
        } else if (name == "role" && fields.role.empty()) {
            fields.role = value;
        } else if (name == "version" && fields.version.empty()) {
            fields.version = value;
        }
    }
    return fields;
}

std::string FormatTrustedComment(const TrustedFields& fields) {
    // A field's value ends at a tab, and the comment at a line end.
    auto clean = [](std::string value) {
        // Tab, CR, LF and NUL become spaces, so each value stays within one field and the comment
        // within one line for ParseTrustedComment and IsCommentText.
        for (char& c : value) {
            if (c == '\t' || c == '\r' || c == '\n' || c == '\0') {
                c = ' ';
            }
        }
        return value;
    };
    // The timestamp is always written, whatever hasTimestamp holds.
    std::string text = "timestamp:" + std::to_string(fields.timestamp);
    if (!fields.file.empty()) {
        text += "\tfile:" + clean(fields.file);
    }
    if (!fields.role.empty()) {
        text += "\trole:" + clean(fields.role);
    }
    if (!fields.version.empty()) {
        text += "\tversion:" + clean(fields.version);
    }
    // The length is not limited here; SignFile refuses a comment longer than 1024 bytes.
    return text;
}

// Keys, signing and checking over the library's Ed25519, BLAKE2b and scrypt.
namespace {

// The seed is the first half of SecretKey::key. The checksum is a 32-byte BLAKE2b and the file
// digest a 64-byte one.
constexpr size_t kSeedSize = 32;
constexpr size_t kSaltSize = 32;
constexpr size_t kChecksumSize = 32;
constexpr size_t kDigestSize = 64;
// Key id, secret key, checksum: the part of a secret key file that the password protects.
constexpr size_t kProtectedSize = 8 + std::tuple_size_v<decltype(SecretKey::key)> + kChecksumSize;
// Algorithm, protection, checksum algorithm, salt, the two limits of scrypt, protected part.
constexpr size_t kSecretKeyFileSize = 2 + 2 + 2 + kSaltSize + 8 + 8 + kProtectedSize;

// Wiped when it goes away.
class SecretBytes {
public:
    // The vector starts zeroed. Declaring the copy operations deleted also removes the implicit
    // moves, so the bytes stay in the one buffer the destructor wipes.
    explicit SecretBytes(size_t size) : m_bytes(size) {}
    ~SecretBytes() { Wipe(m_bytes.data(), m_bytes.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    uint8_t* data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

// Compares without an early end, so that the time taken tells nothing of where they differ.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
    // ORs the XOR of every byte pair, so the result is nonzero once any byte differs, and the loop
    // always runs the full size.
    uint8_t difference = 0;
    for (size_t i = 0; i < size; ++i) {
        difference |= a[i] ^ b[i];
    }
    return difference == 0;
}

bool AllZero(const uint8_t* bytes, size_t size) {
    uint8_t any = 0;
    for (size_t i = 0; i < size; ++i) {
        any |= bytes[i];
    }
    return any == 0;
}

// Byte i gets bits 8i to 8i+7; for example, 0x0102 is stored as 02 01 00 00 00 00 00 00.
void PutLittleEndian(uint8_t* to, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        to[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t GetLittleEndian(const uint8_t* from) {
    uint64_t value = 0;
    // Reads from byte 7 down, so byte 0 ends up lowest, which undoes PutLittleEndian.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | from[i];
    }
    return value;
}

bool Checksum(const KeyId& id, const uint8_t* secretKey, uint8_t* out) {
    // The checksum is a 32-byte BLAKE2b of "Ed", the key id and all 64 key bytes. It succeeds only
    // when Final reports that no step failed.
    backend::Blake2b hash(kChecksumSize);
    hash.Update(reinterpret_cast<const uint8_t*>("Ed"), 2);
    hash.Update(id.data(), id.size());
    hash.Update(secretKey, std::tuple_size_v<decltype(SecretKey::key)>);
    return hash.Final(out);
}

// XORs the protected part with the key scrypt derives from the password.
bool ApplyPasswordKey(uint8_t* protectedPart, std::string_view password, const uint8_t* salt,
                      uint64_t opsLimit, uint64_t memLimit) {
    // The stream is exactly as long as the protected part. XOR undoes itself, so the same call
    // encrypts in FormatSecretKey and decrypts in ParseSecretKey. SecretBytes wipes the stream on
    // both returns.
    SecretBytes stream(kProtectedSize);
    if (!backend::Scrypt(stream.data(), stream.size(), password, salt, opsLimit, memLimit)) {
        return false;
    }
    for (size_t i = 0; i < kProtectedSize; ++i) {
        protectedPart[i] ^= stream.data()[i];
    }
    return true;
}

// The secret key file's bytes; empty when the text is not one.
std::vector<uint8_t> SecretKeyBytes(std::string_view text) {
    const size_t firstEnd = text.find('\n');
    // The first line must begin with the untrusted prefix. The second line ends at the first CR or
    // LF, and any later lines are ignored.
    if (text.substr(0, kUntrusted.size()) != kUntrusted || firstEnd == std::string_view::npos) {
        return {};
    }
    std::string_view line = text.substr(firstEnd + 1);
    line = line.substr(0, line.find_first_of("\r\n"));
    std::optional<std::vector<uint8_t>> bytes = FromBase64(line);
    // The 158 bytes are "Ed", 2 protection bytes, "B2", a 32-byte salt, two 8-byte limits and the
    // 104-byte protected part. The protection bytes are left for callers to check.
    if (!bytes || bytes->size() != kSecretKeyFileSize || (*bytes)[0] != 'E' || (*bytes)[1] != 'd' ||
        (*bytes)[4] != 'B' || (*bytes)[5] != '2') {
        // A decoded buffer that is refused is still wiped, since it may hold key bytes.
        if (bytes) {
            Wipe(bytes->data(), bytes->size());
        }
        return {};
    }
    // Moving out of the optional hands over the buffer, rather than leaving a second copy of the
    // secret bytes that nothing wipes.
    return std::move(*bytes);
}

// Unreadable means the file could not be opened or a read failed; Failed means the hashing failed.
enum class MessageRead { Read, Unreadable, Failed };

// The file's BLAKE2b-512 digest, or (legacy form) its whole content.
MessageRead ReadSignedMessage(const std::string& path, bool prehashed,
                              std::vector<uint8_t>& message) {
    // The digest form streams the file through a 64-byte BLAKE2b in 64 KiB pieces, so memory use
    // stays fixed. The legacy form keeps every piece, holding the whole file in memory.
    platform::File file = platform::File::OpenRead(path);
    if (!file.IsOpen()) {
        return MessageRead::Unreadable;
    }
    backend::Blake2b hash(kDigestSize);
    std::vector<uint8_t> buffer(65536);
    // Clearing first keeps earlier contents of the caller's vector out of the message.
    message.clear();
    for (;;) {
        const std::ptrdiff_t n = file.Read(buffer.data(), buffer.size());
        // A read error partway through the file ends with Unreadable, and the partial digest is
        // discarded.
        if (n < 0) {
            return MessageRead::Unreadable;
        }
        if (n == 0) {
            break;
        }
        if (prehashed) {
            hash.Update(buffer.data(), static_cast<size_t>(n));
        } else {
            message.insert(message.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    if (prehashed) {
        // The digest goes into `message`, so both forms reach the Ed25519 calls the same way.
        message.resize(kDigestSize);
        if (!hash.Final(message.data())) {
            return MessageRead::Failed;
        }
    }
    return MessageRead::Read;
}

std::vector<uint8_t> GlobalMessage(const Signature& signature) {
    // The 64 signature bytes followed by the trusted comment's text, with no separator. The
    // untrusted comment is in neither signed message, so changing it does not fail a check.
    std::vector<uint8_t> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    return message;
}

}  // namespace

bool SignaturesSupported() { return backend::Ready(); }

// Legacy signatures can be checked only when the library runs and its Ed25519 handles whole-file
// messages.
bool LegacySignaturesChecked() { return backend::Ready() && backend::ChecksWholeFileMessages(); }

// The costs minisign gives scrypt, stored in its key files as two limits.
KeyDerivationCost SensitiveKeyDerivation() { return {33554432, 1073741824}; }

KeyDerivationCost InteractiveKeyDerivation() { return {524288, 16777216}; }

bool IsEncryptedSecretKey(std::string_view text) {
    // The 'S','c' protection bytes mark an encrypted key, and text that is not a secret key file
    // gives false. The decoded bytes are wiped even then, since they hold the key id.
    std::vector<uint8_t> bytes = SecretKeyBytes(text);
    const bool encrypted = !bytes.empty() && bytes[2] == 'S' && bytes[3] == 'c';
    Wipe(bytes.data(), bytes.size());
    return encrypted;
}

bool ParseSecretKey(std::string_view text, std::string_view password, SecretKey& key,
                    std::string& error) {
    // Checked first, so a build without the library reports that instead of a format error.
    if (!backend::Ready()) {
        error = "this build cannot use signing keys";
        return false;
    }
    std::vector<uint8_t> bytes = SecretKeyBytes(text);
    if (bytes.empty()) {
        error = "not a secret key";
        return false;
    }
    const bool encrypted = bytes[2] == 'S' && bytes[3] == 'c';
    // The protection bytes must be "Sc" or two zero bytes; anything else is refused before any key
    // bytes are copied out.
    if (!encrypted && (bytes[2] != 0 || bytes[3] != 0)) {
        error = "unknown key protection";
        return false;
    }
    // The salt starts at offset 6, the two limits at 38 and 46, and the protected part at 54 (6 +
    // 32 + 16).
    uint8_t* salt = bytes.data() + 6;
    uint8_t* protectedPart = salt + kSaltSize + 16;
    // The password and the stored limits are used only for an encrypted key; a clear key's salt
    // and limits are never read.
    if (encrypted &&
        !ApplyPasswordKey(protectedPart, password, salt, GetLittleEndian(salt + kSaltSize),
                          GetLittleEndian(salt + kSaltSize + 8))) {
        Wipe(bytes.data(), bytes.size());
        error = "cannot derive the key from the password (not enough memory?)";
        return false;
    }
    // The key is copied into the caller's struct before it is checked, which is why a failed check
    // wipes key.key below.
    std::copy(protectedPart, protectedPart + 8, key.keyId.begin());
    std::copy(protectedPart + 8, protectedPart + 8 + key.key.size(), key.key.begin());
    uint8_t checksum[kChecksumSize];
    const uint8_t* stored = protectedPart + 8 + key.key.size();
    // minisign leaves the checksum of a key stored in clear empty; the key's own public half
    // must then match its seed.
    bool intact = Checksum(key.keyId, key.key.data(), checksum) &&
                  (SameBytes(checksum, stored, kChecksumSize) ||
                   (!encrypted && AllZero(stored, kChecksumSize)));
    // The stored public half (bytes 32 to 63) must match the one derived from the seed. For a
    // clear key with an all-zero checksum, this is the only integrity check.
    uint8_t publicHalf[kSeedSize];
    intact = intact && backend::Ed25519PublicKey(key.key.data(), publicHalf) &&
             SameBytes(publicHalf, key.key.data() + kSeedSize, sizeof publicHalf);
    // The file's bytes are wiped whether the key turns out good or not.
    Wipe(bytes.data(), bytes.size());
    if (!intact) {
        Wipe(key.key.data(), key.key.size());
        // For an encrypted key, a wrong password and damaged bytes both fail the checksum, so both
        // are reported as "wrong password".
        error = encrypted ? "wrong password" : "damaged secret key";
        return false;
    }
    return true;
}

std::string FormatSecretKey(const SecretKey& key, bool encrypt, std::string_view password,
                            KeyDerivationCost cost) {
    if (!backend::Ready()) {
        return {};
    }
    // The buffer starts zeroed, so a clear key file keeps a zero salt and zero limits.
    SecretBytes bytes(kSecretKeyFileSize);
    uint8_t* b = bytes.data();
    // Writes the two algorithm bytes, the protection bytes ("Sc" or two NULs) and "B2". The
    // embedded NULs are why the count is given explicitly.
    std::memcpy(b, encrypt ? "EdScB2" : "Ed\0\0B2", 6);
    uint8_t* salt = b + 6;
    uint8_t* protectedPart = salt + kSaltSize + 16;
    if (encrypt) {
        if (!backend::RandomBytes(salt, kSaltSize)) {
            return {};
        }
        PutLittleEndian(salt + kSaltSize, cost.opsLimit);
        PutLittleEndian(salt + kSaltSize + 8, cost.memLimit);
    }
    std::copy(key.keyId.begin(), key.keyId.end(), protectedPart);
    std::copy(key.key.begin(), key.key.end(), protectedPart + 8);
    // The checksum is computed over the clear key and stored inside the protected part before the
    // XOR, so it is encrypted along with the key, and ParseSecretKey recomputes it after
    // decrypting. A clear key also gets a real checksum here.
    if (!Checksum(key.keyId, key.key.data(), protectedPart + 8 + key.key.size()) ||
        (encrypt &&
         !ApplyPasswordKey(protectedPart, password, salt, cost.opsLimit, cost.memLimit))) {
        return {};
    }
    return std::string(kUntrusted) + "minisign " + (encrypt ? "encrypted" : "unencrypted") +
           " secret key\n" + Base64(bytes.data(), bytes.size()) + "\n";
}

bool GenerateKeyPair(SecretKey& secretKey, PublicKey& publicKey) {
    uint8_t* seed = secretKey.key.data();
    // The key id and seed are random, and the public half is written into bytes 32 to 63, giving
    // the seed-then-public layout Ed25519Sign expects. On failure the key bytes are wiped and
    // publicKey is left untouched.
    if (!backend::Ready() ||
        !backend::RandomBytes(secretKey.keyId.data(), secretKey.keyId.size()) ||
        !backend::RandomBytes(seed, kSeedSize) ||
        !backend::Ed25519PublicKey(seed, secretKey.key.data() + kSeedSize)) {
        Wipe(secretKey.key.data(), secretKey.key.size());
        return false;
    }
    // The public key shares the secret key's id, which is what VerifyFileSignature compares.
    publicKey.keyId = secretKey.keyId;
    CopyTo(publicKey.key, secretKey.key.data() + kSeedSize);
    return true;
}

bool SignFile(const std::string& path, const SecretKey& key, const std::string& trustedComment,
              Signature& signature) {
    // The comment passes the same test as in ParseSignature, so the signature this produces can
    // always be parsed back.
    if (!backend::Ready() || !IsCommentText(trustedComment)) {
        return false;
    }
    std::vector<uint8_t> message;
    // The digest form is always used, so Ed25519Sign gets a 64-byte message whatever the file's
    // size.
    if (ReadSignedMessage(path, true, message) != MessageRead::Read) {
        return false;
    }
    // This text is covered by neither signature.
    signature.untrustedComment = "signature from kestrel-publish secret key";
    signature.prehashed = true;
    signature.keyId = key.keyId;
    signature.trustedComment = trustedComment;
    // The first signature must be complete before GlobalMessage, because the global message
    // contains its bytes.
    if (!backend::Ed25519Sign(signature.signature.data(), message.data(), message.size(),
                              key.key.data())) {
        return false;
    }
    const std::vector<uint8_t> global = GlobalMessage(signature);
    return backend::Ed25519Sign(signature.globalSignature.data(), global.data(), global.size(),
                                key.key.data());
}

SignatureCheck VerifyFileSignature(const std::string& path, const Signature& signature,
                                   const PublicKey& key) {
    // Checks go from cheap to costly: library, key id, legacy form, and only then reading the
    // file.
    if (!backend::Ready()) {
        return SignatureCheck::Unsupported;
    }
    if (signature.keyId != key.keyId) {
        return SignatureCheck::OtherKey;
    }
    // On a backend that cannot check whole-file messages, a legacy signature is refused before the
    // file is read.
    if (!signature.prehashed && !backend::ChecksWholeFileMessages()) {
        return SignatureCheck::LegacyForm;
    }
    std::vector<uint8_t> message;
    switch (ReadSignedMessage(path, signature.prehashed, message)) {
        case MessageRead::Read:
            break;
        case MessageRead::Unreadable:
            return SignatureCheck::Unreadable;
        // A hashing failure can only ever yield Invalid.
        case MessageRead::Failed:
            return SignatureCheck::Invalid;
    }
    const std::vector<uint8_t> global = GlobalMessage(signature);
    // Both must verify. The first ties the key to the file's digest or content, and the second
    // ties the trusted comment to that first signature.
    if (!backend::Ed25519Verify(signature.signature.data(), message.data(), message.size(),
                                key.key.data()) ||
        !backend::Ed25519Verify(signature.globalSignature.data(), global.data(), global.size(),
                                key.key.data())) {
        return SignatureCheck::Invalid;
    }
    return SignatureCheck::Valid;
}
