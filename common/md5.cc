/*
 * Computes MD5 digests. Update fills a 64-byte buffer and passes whole blocks to Transform, which
 * folds them into four state words. Finish appends the padding and length through Update, then
 * writes the state out as bytes. MD5Bytes, MD5File and MD5String feed it from memory, from a file
 * read in 64 KiB blocks with optional progress calls, and from converted text.
 */
#include "common/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/platform/fs.h"
#include "common/platform/text.h"

namespace {

// A multiple of 64, so each full read finds the buffer empty and reaches Transform as whole
// blocks, without copying.
constexpr size_t kFileBlock = 65536;

// Message words are little-endian: bytes 01 02 03 04 give 0x04030201 on any host. memcpy avoids an
// unaligned read, and big-endian hosts swap the bytes.
inline uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) {
        v = (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
    }
    return v;
}

// The four rounds of RFC 1321 section 3.4, one macro per round. Each step is written so that the
// work that does not wait for `b` (the word computed by the step before) comes first: the message
// word and constant, and for F, G and I the part of the auxiliary function that only needs c and
// d. G = (b & d) | (c & ~d) is added as two disjoint parts, which gives the same sum.
#define MD5_STEP_F(a, b, c, d, k, t, s) \
    (a) += X[k] + (t);                  \
    (a) += (d) ^ ((b) & ((c) ^ (d)));   \
    (a) = std::rotl((a), (s)) + (b)
#define MD5_STEP_G(a, b, c, d, k, t, s) \
    (a) += X[k] + (t) + ((c) & ~(d));   \
    (a) += (b) & (d);                   \
    (a) = std::rotl((a), (s)) + (b)
#define MD5_STEP_H(a, b, c, d, k, t, s) \
    (a) += X[k] + (t);                  \
    (a) += ((c) ^ (d)) ^ (b);           \
    (a) = std::rotl((a), (s)) + (b)
#define MD5_STEP_I(a, b, c, d, k, t, s) \
    (a) += X[k] + (t);                  \
    (a) += (c) ^ ((b) | ~(d));          \
    (a) = std::rotl((a), (s)) + (b)

// Runs the 64 steps over `blocks` consecutive 64-byte blocks.
void Transform(uint32_t state[4], const unsigned char* data, size_t blocks) {
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    // The working words stay in locals across all blocks and go back to `state` only once, after
    // the loop.
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t X[16];
        for (int i = 0; i < 16; ++i) {
            X[i] = Load32(data + 4 * i);
        }
        // The block's input state, added back after the 64 steps so that each block's result
        // depends on both the state and the mixed words.
        const uint32_t aa = a;
        const uint32_t bb = b;
        const uint32_t cc = c;
        const uint32_t dd = d;

        // Round 1.
        MD5_STEP_F(a, b, c, d, 0, 0xd76aa478u, 7);
        // The arguments rotate one place per step, so each word is updated once every four steps,
        // and the word just computed is the `b` of the next step.
        MD5_STEP_F(d, a, b, c, 1, 0xe8c7b756u, 12);
        MD5_STEP_F(c, d, a, b, 2, 0x242070dbu, 17);
        MD5_STEP_F(b, c, d, a, 3, 0xc1bdceeeu, 22);
        MD5_STEP_F(a, b, c, d, 4, 0xf57c0fafu, 7);
        MD5_STEP_F(d, a, b, c, 5, 0x4787c62au, 12);
        MD5_STEP_F(c, d, a, b, 6, 0xa8304613u, 17);
        MD5_STEP_F(b, c, d, a, 7, 0xfd469501u, 22);
        MD5_STEP_F(a, b, c, d, 8, 0x698098d8u, 7);
        MD5_STEP_F(d, a, b, c, 9, 0x8b44f7afu, 12);
        MD5_STEP_F(c, d, a, b, 10, 0xffff5bb1u, 17);
        MD5_STEP_F(b, c, d, a, 11, 0x895cd7beu, 22);
        MD5_STEP_F(a, b, c, d, 12, 0x6b901122u, 7);
        MD5_STEP_F(d, a, b, c, 13, 0xfd987193u, 12);
        MD5_STEP_F(c, d, a, b, 14, 0xa679438eu, 17);
        MD5_STEP_F(b, c, d, a, 15, 0x49b40821u, 22);

        // Round 2.
        MD5_STEP_G(a, b, c, d, 1, 0xf61e2562u, 5);
        // Round 2 takes message words in the order (1 + 5i) mod 16: 1, 6, 11, 0, 5, ...
        MD5_STEP_G(d, a, b, c, 6, 0xc040b340u, 9);
        MD5_STEP_G(c, d, a, b, 11, 0x265e5a51u, 14);
        MD5_STEP_G(b, c, d, a, 0, 0xe9b6c7aau, 20);
        MD5_STEP_G(a, b, c, d, 5, 0xd62f105du, 5);
        MD5_STEP_G(d, a, b, c, 10, 0x02441453u, 9);
        MD5_STEP_G(c, d, a, b, 15, 0xd8a1e681u, 14);
        MD5_STEP_G(b, c, d, a, 4, 0xe7d3fbc8u, 20);
        MD5_STEP_G(a, b, c, d, 9, 0x21e1cde6u, 5);
        MD5_STEP_G(d, a, b, c, 14, 0xc33707d6u, 9);
        MD5_STEP_G(c, d, a, b, 3, 0xf4d50d87u, 14);
        MD5_STEP_G(b, c, d, a, 8, 0x455a14edu, 20);
        MD5_STEP_G(a, b, c, d, 13, 0xa9e3e905u, 5);
        MD5_STEP_G(d, a, b, c, 2, 0xfcefa3f8u, 9);
        MD5_STEP_G(c, d, a, b, 7, 0x676f02d9u, 14);
        MD5_STEP_G(b, c, d, a, 12, 0x8d2a4c8au, 20);

        // Round 3.
        MD5_STEP_H(a, b, c, d, 5, 0xfffa3942u, 4);
        // Round 3 takes them in the order (5 + 3i) mod 16: 5, 8, 11, 14, 1, ...
        MD5_STEP_H(d, a, b, c, 8, 0x8771f681u, 11);
        MD5_STEP_H(c, d, a, b, 11, 0x6d9d6122u, 16);
        MD5_STEP_H(b, c, d, a, 14, 0xfde5380cu, 23);
        MD5_STEP_H(a, b, c, d, 1, 0xa4beea44u, 4);
        MD5_STEP_H(d, a, b, c, 4, 0x4bdecfa9u, 11);
        MD5_STEP_H(c, d, a, b, 7, 0xf6bb4b60u, 16);
        MD5_STEP_H(b, c, d, a, 10, 0xbebfbc70u, 23);
        MD5_STEP_H(a, b, c, d, 13, 0x289b7ec6u, 4);
        MD5_STEP_H(d, a, b, c, 0, 0xeaa127fau, 11);
        MD5_STEP_H(c, d, a, b, 3, 0xd4ef3085u, 16);
        MD5_STEP_H(b, c, d, a, 6, 0x04881d05u, 23);
        MD5_STEP_H(a, b, c, d, 9, 0xd9d4d039u, 4);
        MD5_STEP_H(d, a, b, c, 12, 0xe6db99e5u, 11);
        MD5_STEP_H(c, d, a, b, 15, 0x1fa27cf8u, 16);
        MD5_STEP_H(b, c, d, a, 2, 0xc4ac5665u, 23);

        // Round 4.
        MD5_STEP_I(a, b, c, d, 0, 0xf4292244u, 6);
        // Round 4 takes them in the order 7i mod 16: 0, 7, 14, 5, 12, ...
        MD5_STEP_I(d, a, b, c, 7, 0x432aff97u, 10);
        MD5_STEP_I(c, d, a, b, 14, 0xab9423a7u, 15);
        MD5_STEP_I(b, c, d, a, 5, 0xfc93a039u, 21);
        MD5_STEP_I(a, b, c, d, 12, 0x655b59c3u, 6);
        MD5_STEP_I(d, a, b, c, 3, 0x8f0ccc92u, 10);
        MD5_STEP_I(c, d, a, b, 10, 0xffeff47du, 15);
        MD5_STEP_I(b, c, d, a, 1, 0x85845dd1u, 21);
        MD5_STEP_I(a, b, c, d, 8, 0x6fa87e4fu, 6);
        MD5_STEP_I(d, a, b, c, 15, 0xfe2ce6e0u, 10);
        MD5_STEP_I(c, d, a, b, 6, 0xa3014314u, 15);
        MD5_STEP_I(b, c, d, a, 13, 0x4e0811a1u, 21);
        MD5_STEP_I(a, b, c, d, 4, 0xf7537e82u, 6);
        MD5_STEP_I(d, a, b, c, 11, 0xbd3af235u, 10);
        MD5_STEP_I(c, d, a, b, 2, 0x2ad7d2bbu, 15);
        MD5_STEP_I(b, c, d, a, 9, 0xeb86d391u, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

// Fills `buffer` as far as the file allows: the count read (short only at the end), -1 on failure.
std::ptrdiff_t ReadBlock(platform::File& file, unsigned char* buffer, size_t size) {
    // Read may return fewer bytes than asked before the end, so the loop keeps reading. Only a 0
    // stops it, which makes a short count mean end of file.
    size_t got = 0;
    while (got < size) {
        const std::ptrdiff_t n = file.Read(buffer + got, size - got);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(got);
}

}  // namespace

// The standard initial chaining values. m_length starts at 0 through its member initializer.
Md5::Md5() : m_state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, m_buffer{} {}

void Md5::Update(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // The buffered byte count comes from the total length, because every whole block has already
    // been hashed: after 70 bytes, 6 wait in m_buffer.
    size_t used = static_cast<size_t>(m_length & 63);
    m_length += size;
    if (used > 0) {
        // The buffer is topped up first. If the new bytes do not complete it, they simply wait
        // there.
        const size_t take = std::min(size, 64 - used);
        std::memcpy(m_buffer + used, p, take);
        p += take;
        size -= take;
        used += take;
        if (used < 64) {
            return;
        }
        // The full buffer is hashed before the rest of the data, so bytes are consumed in order.
        Transform(m_state, m_buffer, 1);
    }
    // Whole blocks are hashed straight from the caller's memory. With an empty buffer, 150 bytes
    // give two blocks (128 bytes) to Transform and leave 22 for m_buffer.
    if (size >= 64) {
        Transform(m_state, p, size / 64);
        p += size & ~static_cast<size_t>(63);
        size &= 63;
    }
    // The buffer is empty here (it was, or it was just hashed), so the remainder of fewer than 64
    // bytes goes to its start.
    if (size > 0) {
        std::memcpy(m_buffer, p, size);
    }
}

Md5::Digest Md5::Finish() {
    // Padding: a one bit, zeros up to 56 mod 64 bytes, then the bit length, low word first.
    const uint64_t bits = m_length * 8;
    // The tail is a 0x80 byte, zeros, and the 8 length bytes; the largest is 64 + 8 = 72 bytes.
    // The bit count is taken before Update changes m_length.
    unsigned char tail[72] = {0x80};
    const size_t used = static_cast<size_t>(m_length & 63);
    // The padding (the 0x80 byte and the zeros) brings the length to 56 mod 64, leaving room for
    // the 8 length bytes. With 0 bytes buffered the padding is 56; with 55 it is 1; with 56 it is
    // 64, which adds a whole block; with 63 it is 57.
    const size_t padding = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i) {
        tail[padding + static_cast<size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
    }
    // This Update ends exactly on a block boundary, so nothing is left in the buffer. m_length now
    // counts the padding too, which is why the object cannot be fed again.
    Update(tail, padding + 8);
    Digest digest{};
    // Each state word is written out low byte first, a's word first.
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) {
            digest[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(m_state[i] >> (8 * k));
        }
    }
    return digest;
}

// Each byte gives its high nibble, then its low one: 0x3f becomes "3f".
std::string Md5::ToHex(const Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return out;
}

std::string MD5Bytes(std::string_view bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return Md5::ToHex(md5.Finish());
}

std::string MD5File(const std::string& path) { return MD5File(path, nullptr); }

std::string MD5File(const std::string& path, IStatusCallback* observer) {
    // The observer can refuse before the file is opened. Any stop gives empty text.
    if (observer != nullptr && !observer->OnCheckFile(path)) {
        return {};
    }
    platform::File file = platform::File::OpenRead(path);
    if (!file.IsOpen()) {
        return {};
    }
    uint64_t total = 0;
    // The size is read only when an observer will be told about progress; failing to read it gives
    // up.
    if (observer != nullptr && !file.Size(total)) {
        return {};
    }
    // One 64 KiB buffer is allocated once and reused for every block.
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kFileBlock]);
    Md5 md5;
    uint64_t done = 0;
    for (;;) {
        const std::ptrdiff_t n = ReadBlock(file, buffer.get(), kFileBlock);
        if (n < 0) {
            return {};
        }
        md5.Update(buffer.get(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
        // Progress is reported after every block, including a short last one. An empty file
        // reports once, with done 0.
        if (observer != nullptr && !observer->OnProgress(done, total)) {
            return {};
        }
        // A short block means the end of the file. A size that is an exact multiple of 64 KiB
        // needs one more read returning 0, which feeds Update nothing and reports progress again.
        if (static_cast<size_t>(n) < kFileBlock) {
            break;
        }
    }
    return Md5::ToHex(md5.Finish());
}

std::string MD5String(const std::string& text) {
    const std::string bytes = platform::ToAnsiCodePage(text);
    return MD5Bytes(std::string_view(bytes.data(), std::strlen(bytes.c_str())));
}
