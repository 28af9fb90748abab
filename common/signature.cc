// The text forms of keys and signatures; the cryptography lies in signature_sodium.cc (or its
// stand-in for builds without it).
#include "common/signature.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/files.h"
#include "common/platform/fs.h"
#include "common/text.h"

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// minisign refuses longer comments; so do we, which also bounds what a server can make us hold.
constexpr size_t kMaxCommentLength = 1024;

std::string Base64(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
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
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        int padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            uint32_t value = 0;
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
            } else {
                const size_t at = kAlphabet.find(c);
                if (at == std::string_view::npos || c == '\0' || padding != 0) {
                    return std::nullopt;
                }
                value = static_cast<uint32_t>(at);
            }
            n = (n << 6) | value;
        }
        if ((padding == 1 && (n & 0xff) != 0) || (padding == 2 && (n & 0xffff) != 0)) {
            return std::nullopt;
        }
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
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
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
    return text.size() <= kMaxCommentLength &&
           text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

template <size_t N>
void CopyTo(std::array<uint8_t, N>& to, const uint8_t* from) {
    std::copy(from, from + N, to.begin());
}

}  // namespace

SecretKey::~SecretKey() {
    volatile uint8_t* bytes = key.data();
    for (size_t i = 0; i < key.size(); ++i) {
        bytes[i] = 0;
    }
}

std::string KeyIdText(const KeyId& id) {
    std::string text;
    for (size_t i = id.size(); i-- > 0;) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", id[i]);
        text += hex;
    }
    return text;
}

bool ParsePublicKey(std::string_view text, PublicKey& key) {
    std::vector<std::string_view> lines = Lines(Trim(text, kLineBlanks));
    if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted) {
        lines.erase(lines.begin());
    }
    if (lines.size() != 1) {
        return false;
    }
    const auto bytes = FromBase64(Trim(lines[0], kLineBlanks));
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return false;
    }
    CopyTo(key.keyId, bytes->data() + 2);
    CopyTo(key.key, bytes->data() + 10);
    return true;
}

std::string PublicKeyText(const PublicKey& key) {
    std::vector<uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key.keyId.begin(), key.keyId.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return Base64(bytes.data(), bytes.size());
}

std::string FormatPublicKeyFile(const PublicKey& key) {
    return std::string(kUntrusted) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
           PublicKeyText(key) + "\n";
}

bool ParseSignature(std::string_view text, Signature& signature) {
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted) {
        return false;
    }
    const std::string_view untrusted = lines[0].substr(kUntrusted.size());
    const std::string_view trusted = lines[2].substr(kTrusted.size());
    const auto first = FromBase64(lines[1]);
    const auto global = FromBase64(lines[3]);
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
    return ReadWholeFile(path, text, kMaxSignatureFile) && ParseSignature(text, signature);
}

bool WriteSignatureFile(const std::string& path, const Signature& signature) {
    const std::string text = FormatSignature(signature);
    platform::File file = platform::File::Create(path);
    return file.IsOpen() && file.WriteAll(text.data(), text.size()) && file.Close();
}

TrustedFields ParseTrustedComment(std::string_view comment) {
    TrustedFields fields;
    while (!comment.empty()) {
        const size_t end = comment.find('\t');
        const std::string_view field = comment.substr(0, end);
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
        for (char& c : value) {
            if (c == '\t' || c == '\r' || c == '\n' || c == '\0') {
                c = ' ';
            }
        }
        return value;
    };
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
    return text;
}
