// What the patch encoder's search looks at bytes with: the length of equal runs, whether bytes are
// text, and the new file, held whole or read in chunks.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/platform/fs.h"
#include "common/status_receiver.h"

namespace patch_encoder {

// Bytes of a match looked at to tell text from other data.
constexpr uint64_t kTextSample = 64;

// Count of equal bytes at the start of a and b, at most `limit`.
inline uint64_t MatchForward(const unsigned char* a, const unsigned char* b, uint64_t limit) {
    uint64_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            return n + static_cast<uint64_t>(std::countr_zero(x ^ y) / 8);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

// Count of equal bytes just before a and b, at most `limit`.
inline uint64_t MatchBackward(const unsigned char* a, const unsigned char* b, uint64_t limit) {
    uint64_t n = 0;
    while (n < limit && a[-1 - static_cast<ptrdiff_t>(n)] == b[-1 - static_cast<ptrdiff_t>(n)]) {
        ++n;
    }
    return n;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;
constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each byte of the result is set where the byte of x is zero.
constexpr uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLow) + kLow) | x) & kHigh; }

// The high bit of each byte of the result is set where the byte of x is text: printable ASCII
// (20..7E, at least 20 and not 7F, with the high bit clear), line feed, tab or carriage return.
constexpr uint64_t TextBytes(uint64_t x) {
    const uint64_t low7 = x & kLow;
    const uint64_t printable = ((low7 + 0x60 * kOnes) & ~((low7 + kOnes) & kHigh) & kHigh) & ~x;
    return printable | ZeroBytes(x ^ ('\n' * kOnes)) | ZeroBytes(x ^ ('\t' * kOnes)) |
           ZeroBytes(x ^ ('\r' * kOnes));
}

// One byte of what TextBytes counts as text.
constexpr bool IsTextByte(unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t' || c == '\r';
}

// Count of text bytes among the first n at p, n at most kTextSample.
inline uint64_t CountText(const unsigned char* p, uint64_t n) {
    // One high bit per text byte: their count, without a population count instruction.
    const auto textBytes = [](uint64_t x) { return ((TextBytes(x) >> 7) * kOnes) >> 56; };
    uint64_t count = 0;
    uint64_t k = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, each lane of `seen` counting the text bytes at its place (up to
    // 255 of them).
    static_assert(kTextSample <= 255 * 16);
    __m128i seen = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        // As signed bytes, 80 to FF lie below 20.
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1F)),
                                                _mm_cmplt_epi8(x, _mm_set1_epi8(0x7F)));
        const __m128i control = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')),
                                                          _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))),
                                             _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
        seen = _mm_sub_epi8(seen, _mm_or_si128(printable, control));
    }
    const __m128i sums = _mm_sad_epu8(seen, _mm_setzero_si128());
    count =
        static_cast<uint64_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
    for (; k + 8 <= n; k += 8) {
        uint64_t x;
        std::memcpy(&x, p + k, 8);
        count += textBytes(x);
    }
    if (k < n && n >= 8) {
        // The last bytes, as the top of the word that ends with them: the zeros shifted in are
        // no text.
        uint64_t x;
        std::memcpy(&x, p + n - 8, 8);
        return count + textBytes(x >> (8 * (8 - (n - k))));
    }
    for (; k < n; ++k) {
        count += IsTextByte(p[k]);
    }
    return count;
}

// True when the `n` bytes at `p`, 4 to 16 of them, are all text: two words that overlap.
inline bool ShortText(const unsigned char* p, uint64_t n) {
    uint64_t first;
    uint64_t last;
    if (n >= 8) {
        std::memcpy(&first, p, 8);
        std::memcpy(&last, p + n - 8, 8);
    } else {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        first = low | uint64_t{high} << 32;
        last = first;
    }
    return (TextBytes(first) & TextBytes(last)) == kHigh;
}

// True when the first kTextSample of the `n` bytes at `p`, at least one, are all text. The first
// byte is looked at alone first: in programs, that tells most of them.
inline bool WholeText(const unsigned char* p, uint64_t n) {
    const uint64_t sample = std::min(n, kTextSample);
    return sample > 0 && IsTextByte(*p) && CountText(p, sample) == sample;
}

// The new file's bytes: all of them in memory, or read from a file in chunks so that only a few
// MiB of it are held at a time.
class NewBytes {
public:
    explicit NewBytes(std::string_view all)
        : m_data(reinterpret_cast<const unsigned char*>(all.data())),
          m_size(all.size()),
          m_loadedEnd(all.size()) {}
    NewBytes(platform::File& file, uint64_t size, IStatusCallback* observer)
        : m_file(&file), m_observer(observer), m_size(size) {}

    uint64_t Size() const { return m_size; }
    // Bytes from the last `keep` given to Load up to LoadedEnd() are available through At.
    uint64_t LoadedEnd() const { return m_loadedEnd; }
    const unsigned char* At(uint64_t pos) const { return m_data + (pos - m_base); }

    // Reads on so that at least kChunk bytes after `from` are loaded (or the rest of the file),
    // dropping bytes before `keep`, and tells the observer how far the file is loaded. False when
    // the file cannot be read or ends early, or the observer stops.
    bool Load(uint64_t keep, uint64_t from) {
        if (m_file == nullptr || m_loadedEnd == m_size) {
            return true;
        }
        const size_t kept = static_cast<size_t>(m_loadedEnd - keep);
        std::memmove(m_buffer.data(), m_buffer.data() + (keep - m_base), kept);
        const uint64_t want = std::min<uint64_t>(m_size, from + kChunk) - m_loadedEnd;
        m_buffer.resize(kept + static_cast<size_t>(want));
        size_t got = 0;
        while (got < want) {
            const std::ptrdiff_t n = m_file->Read(m_buffer.data() + kept + got, want - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        m_base = keep;
        m_loadedEnd += want;
        m_data = reinterpret_cast<const unsigned char*>(m_buffer.data());
        return m_observer == nullptr || m_observer->OnProgress(m_loadedEnd, m_size);
    }

    static constexpr uint64_t kChunk = 4 << 20;

private:
    platform::File* m_file = nullptr;
    IStatusCallback* m_observer = nullptr;
    std::string m_buffer;
    const unsigned char* m_data = nullptr;
    uint64_t m_base = 0;
    uint64_t m_size = 0;
    uint64_t m_loadedEnd = 0;
};

}  // namespace patch_encoder
