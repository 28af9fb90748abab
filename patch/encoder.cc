#include "patch/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/files.h"
#include "common/platform/fs.h"
#include "patch/apply.h"

namespace {

using namespace patch_format;

// Bytes hashed per index entry, and the distance between indexed old positions. Any match of
// kWindow + kStride - 1 bytes or more covers an indexed window and is found.
constexpr size_t kWindow = 16;
constexpr size_t kStride = 8;
// Candidates tried per position of the new file, the last ones of the old file first. Twice as
// many find a slightly longer match farther away more often than a better one: the moves there
// and back and the matches lost after it cost more than it saves, and the patches grow.
constexpr int kMaxProbes = 8;
// The shortest continuation of the last match worth its own EQL: below it, equal bytes are
// cheaper as part of the surrounding modify data.
constexpr uint64_t kMinContinuation = 4;
// In text, a continuation shorter than this is mostly chance (indentation, a common word, the
// end of a line between two changed ones): its bytes stay with the changed text around them as
// data, which packs well, and the search goes on for the place where the old text resumes.
constexpr uint64_t kMinContinuationText = 16;
// After a short edit the last match usually resumes a few bytes earlier or later in the old file
// (a word inserted or removed, a line rewritten). For the first kResyncSpan bytes after a match,
// old positions within kResyncShift of the continuation are tried directly, whatever the index
// holds: a match found there needs only a short DEL or BKT.
constexpr uint64_t kResyncSpan = 256;
constexpr uint64_t kResyncShift = 128;
// In other data (programs, tables) an edit rarely shifts the rest by more than this, and the
// index finds the matches of longer shifts: the search looks this far only.
constexpr uint64_t kResyncShiftBinary = 32;
// They are tried at every kResyncStep-th byte only: a match of 8 + kResyncStep - 1 bytes or more
// is still found, and then extended backwards.
constexpr uint64_t kResyncStep = 2;
// A line or a paragraph inserted or removed shifts the rest farther, and a match there costs as
// little to reach, though the index may not find it (a short one, or one whose windows occur all
// over the file). At every kResyncWideStep-th byte the search looks eight times as far in text
// and four times as far in other data; every step that far would cost more than it finds.
constexpr uint64_t kResyncWideStep = 8;
constexpr uint64_t kResyncWideShift = 8 * kResyncShift;
constexpr uint64_t kResyncWideShiftBinary = 4 * kResyncShiftBinary;
// No nearby search follows an edit that kept its length (a changed value, say): one after which
// the continuation of the last match resumes within kLookAhead bytes with this many equal bytes.
constexpr int64_t kResumeRun = 8;
// Bytes compared per nearby candidate; the match taken is extended past them.
constexpr uint64_t kProbeLimit = 512;
// A match that needs a move of the old position must gain this many half bytes (see Gain) beyond
// its operators: a short match elsewhere saves little once the patch is packed, and its offset
// hardly packs at all.
constexpr int64_t kMinGain = 16;
// A move of the old position this far or farther is likely to be undone later (a word found in
// another part of the file, then back to where the edit was), so it is counted twice.
constexpr uint64_t kFarMove = 1 << 12;
// Bytes of a match looked at to tell text from other data.
constexpr uint64_t kTextSample = 64;
// A continuation this long is taken without looking for a better match.
constexpr uint64_t kGoodContinuation = 64;
// A match elsewhere in the old file is put off when the continuation of the last match resumes
// within this many bytes and gains as much: taking the other match would cost a move back.
constexpr uint64_t kLookAhead = 8;
// Deep into a run of new data the index is asked at every third, then every fifth position only:
// a lookup costs a few cache misses, and with a step prime to kStride every match of
// kWindow + step * kStride - 1 bytes or more is still found (and then extended backwards).
constexpr bool LookupDue(uint64_t gap) {
    if (gap < (4 << 10)) {
        return true;
    }
    return gap < (64 << 10) ? gap % 3 == 0 : gap % 5 == 0;
}
// A match that moves the old position must pay for its move over the new bytes that follow, not
// only over its own length: in tables of records whose pointers changed, a record's bytes also
// match its neighbours' in runs of a few bytes, and following a neighbour leaves twice as many
// changed runs as following the record itself. The offset of the match and the offset that the
// written bytes keep are compared over kHorizon new bytes, or the match's length up to
// kMaxHorizon.
constexpr uint64_t kHorizon = 128;
constexpr uint64_t kMaxHorizon = 4096;
// A match too short to pay for its move by its own length is still taken when its offset leaves
// at most a kDenseShare-th of the bytes that follow to write as data and operators (and beats the
// current offset by a move there and back): an offset that copies less is mostly chance.
constexpr uint64_t kDenseShare = 3;
// Operator bytes that one equal run inside changed data costs: the EQL and the MOD after it.
constexpr uint64_t kRunCost = 5;

// What `run` equal bytes between changed ones cost: as part of the data, or as an equal run.
constexpr uint64_t RunCost(uint64_t run) { return run >= kMinContinuation ? kRunCost : run; }

// For each pattern of changed bytes in a word (bit j for byte j, at least one set), what
// OffsetCost adds for it: the equal bytes before the first changed one, the cost of the changed
// bytes after the first one with the equal runs between them, and the equal bytes after the last.
struct WordCost {
    uint8_t leading;
    uint8_t inner;
    uint8_t trailing;
};
constexpr std::array<WordCost, 256> kWordCosts = [] {
    std::array<WordCost, 256> costs{};
    for (unsigned pattern = 1; pattern < 256; ++pattern) {
        const int first = std::countr_zero(pattern);
        const int last = 7 - std::countl_zero(static_cast<uint8_t>(pattern));
        uint64_t inner = 0;
        uint64_t run = 0;
        for (int j = first + 1; j <= last; ++j) {
            if ((pattern >> j & 1) != 0) {
                inner += 1 + RunCost(run);
                run = 0;
            } else {
                ++run;
            }
        }
        costs[pattern] = {static_cast<uint8_t>(first), static_cast<uint8_t>(inner),
                          static_cast<uint8_t>(7 - last)};
    }
    return costs;
}();
// Multiplied by a word with only the low bit of some bytes set, gathers those bits into the top
// byte, the bit of byte j at bit 56 + j.
constexpr uint64_t kGatherBytes = 0x0102040810204080ULL;
// The gain of a continuation until another match is compared with it: most are taken unopposed.
constexpr int64_t kGainUncounted = INT64_MIN;
// Bytes of the old file counted, spread over it, to tell rare byte values from common ones: a few
// thousand tell them well enough, and reading more, each from another cache line, costs more
// than the better choices save.
constexpr uint64_t kByteSamples = 4096;
// Output is handed on in blocks of this size.
constexpr size_t kFlushSize = 64 * 1024;

constexpr uint64_t kHashBase = 0x100000001B3ULL;
constexpr uint32_t kNone = 0xFFFFFFFFu;

constexpr uint64_t Power(uint64_t base, size_t exponent) {
    uint64_t result = 1;
    for (size_t i = 0; i < exponent; ++i) {
        result *= base;
    }
    return result;
}
constexpr uint64_t kHashBaseToWindow = Power(kHashBase, kWindow);

// The hash of the bytes at p[0] to p[sizeof...(I) - 1], unrolled: the counting of a loop would
// cost as much as the hashing.
template <size_t... I>
uint64_t HashBytes(const unsigned char* p, std::index_sequence<I...>) {
    uint64_t h = 0;
    ((h = h * kHashBase + p[I]), ...);
    return h;
}

uint64_t HashWindow(const unsigned char* p) {
    return HashBytes(p, std::make_index_sequence<kWindow>());
}

// The hash of kStride bytes. A window is two strides, and its hash is that of its first half
// times kHashBaseToStride plus that of its second half: the index hashes each stride once.
static_assert(kWindow == 2 * kStride && kStride == sizeof(uint64_t));
constexpr uint64_t kHashBaseToStride = Power(kHashBase, kStride);
uint64_t HashStride(const unsigned char* p) {
    return HashBytes(p, std::make_index_sequence<kStride>());
}

// Bytes a length takes after its operator.
int LengthSize(uint64_t n) {
    if (n <= 252) {
        return 1;
    }
    if (n <= 508) {
        return 2;
    }
    if (n <= 0xFFFF) {
        return 3;
    }
    return n <= 0xFFFFFFFFu ? 5 : 9;
}

// Count of equal bytes at the start of a and b, at most `limit`.
uint64_t MatchForward(const unsigned char* a, const unsigned char* b, uint64_t limit) {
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
uint64_t MatchBackward(const unsigned char* a, const unsigned char* b, uint64_t limit) {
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
uint64_t CountText(const unsigned char* p, uint64_t n) {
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
bool ShortText(const unsigned char* p, uint64_t n) {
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
// It is asked of continuations from kMinContinuation up to kMinContinuationText bytes.
static_assert(kMinContinuation >= 4 && kMinContinuationText <= 16);

// True when the first kTextSample of the `n` bytes at `p`, at least one, are all text. The first
// byte is looked at alone first: in programs, that tells most of them.
bool WholeText(const unsigned char* p, uint64_t n) {
    const uint64_t sample = std::min(n, kTextSample);
    return sample > 0 && IsTextByte(*p) && CountText(p, sample) == sample;
}

// Writes operators and data in the stream format and hands the bytes on in blocks.
class PatchStreamWriter {
public:
    explicit PatchStreamWriter(std::function<bool(std::string_view)> sink)
        : m_sink(std::move(sink)) {}

    // Data bytes in modify (`insert` false) or insert mode.
    void Data(bool insert, const unsigned char* p, size_t n) {
        if (n == 0) {
            return;
        }
        const int mode = insert ? kModeInsert : kModeModify;
        if (m_mode != mode) {
            Put(kEscape);
            Put(insert ? kInsert : kModify);
            m_mode = mode;
        }
        size_t k = 0;
        while (k < n) {
            const size_t span = std::min(n - k, kFlushSize);
            const void* escape = std::memchr(p + k, kEscape, span);
            const size_t run =
                escape != nullptr
                    ? static_cast<size_t>(static_cast<const unsigned char*>(escape) - (p + k))
                    : span;
            std::memcpy(m_buffer.get() + m_used, p + k, run);
            m_used += run;
            k += run;
            if (escape != nullptr) {
                // An escape byte followed by a byte that is no operator code reads back as those
                // two data bytes; otherwise the escape byte is doubled.
                if (k + 1 < n && (p[k + 1] < kBacktrack || p[k + 1] > kEscape)) {
                    Put(kEscape);
                    Put(p[k + 1]);
                    k += 2;
                } else {
                    Put(kEscape);
                    Put(kEscape);
                    k += 1;
                }
            }
            MaybeFlush();
        }
    }

    // DEL, EQL or BKT with a length of at least 1.
    void Operator(unsigned char code, uint64_t n) {
        Put(kEscape);
        Put(code);
        if (n <= 252) {
            Put(static_cast<unsigned char>(n - 1));
        } else if (n <= 508) {
            Put(252);
            Put(static_cast<unsigned char>(n - 253));
        } else if (n <= 0xFFFF) {
            Put(253);
            BigEndian(n, 2);
        } else if (n <= 0xFFFFFFFFu) {
            Put(254);
            BigEndian(n, 4);
        } else {
            Put(255);
            BigEndian(n, 8);
        }
        m_mode = kModeNone;
        MaybeFlush();
    }

    bool Finish() {
        if (m_used > 0 && !m_failed) {
            m_failed = !m_sink(std::string_view(m_buffer.get(), m_used));
        }
        m_used = 0;
        return !m_failed;
    }

private:
    enum { kModeNone, kModeModify, kModeInsert };

    void Put(unsigned char c) { m_buffer[m_used++] = static_cast<char>(c); }
    void BigEndian(uint64_t n, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            Put(static_cast<unsigned char>(n >> (8 * i)));
        }
    }
    void MaybeFlush() {
        if (m_used >= kFlushSize) {
            if (!m_failed) {
                m_failed = !m_sink(std::string_view(m_buffer.get(), m_used));
            }
            m_used = 0;
        }
    }

    std::function<bool(std::string_view)> m_sink;
    // Below kFlushSize bytes between calls; a call adds at most a block of data, a mode and an
    // escape pair, or an operator. Bytes go in by index: a string's appends cost a call each.
    std::unique_ptr<char[]> m_buffer = std::make_unique_for_overwrite<char[]>(2 * kFlushSize + 16);
    size_t m_used = 0;
    int m_mode = kModeNone;
    bool m_failed = false;
};

// Positions of the old file by the hash of the window that starts there, every kStride bytes.
class OldIndex {
public:
    OldIndex(const unsigned char* old, uint64_t size) {
        uint64_t count = size >= kWindow ? (size - kWindow) / kStride + 1 : 0;
        count = std::min<uint64_t>(count, kNone - 1);
        // One bucket for every one or two entries.
        m_bits = std::max(10, static_cast<int>(std::bit_width(count)) - 1);
        m_head.assign(size_t{1} << m_bits, kNone);
        // Every entry is written below.
        m_next = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(count));
        uint64_t firstHalf = count > 0 ? HashStride(old) : 0;
        uint64_t before = 0;  // the stride before the window, and the window's two
        uint64_t first = 0;
        uint64_t second = 0;
        if (count > 0) {
            std::memcpy(&second, old, kStride);
        }
        for (uint64_t e = 0; e < count; ++e) {
            const unsigned char* p = old + e * kStride;
            before = first;
            first = second;
            std::memcpy(&second, p + kStride, kStride);
            const uint64_t secondHalf = HashStride(p + kStride);
            const uint64_t hash = firstHalf * kHashBaseToStride + secondHalf;
            firstHalf = secondHalf;
            // A run that repeats with the stride (zero fill, say) keeps only its first entry:
            // matches found there extend forwards anyway, and chains stay short.
            if (e > 0 && before == first && first == second) {
                m_next[e] = kNone;
                continue;
            }
            const size_t bucket = Bucket(hash);
            m_next[e] = m_head[bucket];
            m_head[bucket] = static_cast<uint32_t>(e);
        }
    }

    size_t Bucket(uint64_t hash) const {
        return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - m_bits));
    }
    uint32_t First(size_t bucket) const { return m_head[bucket]; }
    // Asks the processor to start reading the bucket of `hash`: the read misses the cache, and
    // the work until the lookup overlaps with it.
    void Prefetch(uint64_t hash) const {
#if defined(__GNUC__)
        __builtin_prefetch(&m_head[Bucket(hash)]);
#else
        (void)hash;
#endif
    }
    uint32_t Next(uint32_t entry) const { return m_next[entry]; }

private:
    int m_bits = 0;
    std::vector<uint32_t> m_head;
    std::unique_ptr<uint32_t[]> m_next;
};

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

class Encoder {
public:
    Encoder(std::string_view oldData, NewBytes& newData, PatchStreamWriter& out)
        : m_old(reinterpret_cast<const unsigned char*>(oldData.data())),
          m_oldSize(oldData.size()),
          m_new(newData),
          m_newSize(newData.Size()),
          m_index(m_old, m_oldSize),
          m_out(out) {
        const uint64_t step = m_oldSize / kByteSamples + 1;
        for (uint64_t p = 0; p < m_oldSize; p += step) {
            ++m_byteCount[m_old[p]];
        }
    }

    // False when the new file cannot be read to its end.
    bool Run();

private:
    struct Match {
        uint64_t newPos = 0;
        uint64_t oldPos = 0;
        uint64_t length = 0;
        int64_t gain = 0;  // or kGainUncounted
    };

    const unsigned char* New(uint64_t pos) const { return m_new.At(pos); }
    // Returns the end in the new file of the longest match it saw, taken or not.
    uint64_t FindIndexed(uint64_t i, uint64_t hash, Match& best) const;
    // Looks for the last match's continuation a few bytes before or after `aligned`.
    void FindNearby(uint64_t i, uint64_t aligned, Match& best) const;
    // Extends the match of `forward` bytes at new position `i` and old position `oldPos`
    // backwards and takes it as `best` when it gains more after the cost of reaching it.
    void Consider(uint64_t i, uint64_t oldPos, uint64_t forward, Match& best) const;
    // What the match saves in half bytes of the packed patch: its length (a text byte counting
    // half) less twice the operators that Emit writes for it.
    int64_t Gain(const Match& m) const;
    // True when the continuation at `aligned` resumes within kLookAhead bytes after `i` with at
    // least `gain` equal bytes.
    bool ContinuationResumes(uint64_t i, uint64_t aligned, int64_t gain) const;
    // Bytes that the new bytes from `newPos` on cost written against the old file from `oldPos`
    // on, over `span` bytes: the changed bytes as data, and operators for every equal run long
    // enough to be copied.
    // The first `equal` bytes are known to be equal. Stops early with a figure above `limit` once
    // the cost exceeds it.
    uint64_t OffsetCost(uint64_t newPos, uint64_t oldPos, uint64_t span, uint64_t equal,
                        uint64_t limit) const;
    // True when `match`, which moves the old position, costs less over the following new bytes
    // than staying with the old bytes aligned to them does, `moves` moves included. With `dense`,
    // also false when its offset leaves more than a kDenseShare-th of them to write.
    bool MovePays(const Match& match, uint64_t moves, bool dense) const;
    void Emit(const Match& match);
    // Writes the pending new bytes up to `end` as data: modify data while the old file lasts.
    void EmitPending(uint64_t end);
    // Pending data longer than this is written out, so that the new file's buffer stays small.
    static constexpr uint64_t kMaxPending = 1 << 20;

    // The last cost of staying that MovePays counted: OffsetCost(newPos, oldPos, span).
    struct StayCost {
        uint64_t newPos = UINT64_MAX;
        uint64_t oldPos = 0;
        uint64_t span = 0;
        uint64_t cost = 0;
    };

    const unsigned char* m_old;
    uint64_t m_oldSize;
    NewBytes& m_new;
    uint64_t m_newSize;
    OldIndex m_index;
    // How often each byte value occurs among kByteSamples bytes of the old file.
    std::array<uint32_t, 256> m_byteCount{};
    PatchStreamWriter& m_out;
    uint64_t m_pending = 0;  // start of the new bytes not yet written
    uint64_t m_oldPos = 0;   // the applier's old position once everything written is applied
    mutable StayCost m_stay;
};

uint64_t Encoder::FindIndexed(uint64_t i, uint64_t hash, Match& best) const {
    const unsigned char* here = New(i);
    const uint64_t ahead = m_new.LoadedEnd() - i;
    uint64_t head;
    std::memcpy(&head, here, 8);
    int probes = 0;
    uint64_t seen = i;
    for (uint32_t e = m_index.First(m_index.Bucket(hash)); e != kNone && probes < kMaxProbes;
         e = m_index.Next(e), ++probes) {
        const uint64_t p = static_cast<uint64_t>(e) * kStride;
        uint64_t candidate;
        std::memcpy(&candidate, m_old + p, 8);
        if (candidate != head || std::memcmp(here + 8, m_old + p + 8, kWindow - 8) != 0) {
            continue;
        }
        const uint64_t forward = kWindow + MatchForward(here + kWindow, m_old + p + kWindow,
                                                        std::min(ahead, m_oldSize - p) - kWindow);
        seen = std::max(seen, i + forward);
        Consider(i, p, forward, best);
    }
    return seen;
}

void Encoder::FindNearby(uint64_t i, uint64_t aligned, Match& best) const {
    const uint64_t ahead = m_new.LoadedEnd() - i;
    if (ahead < 8 || m_oldSize < 8) {
        return;
    }
    const unsigned char* here = New(i);
    uint64_t head;
    std::memcpy(&head, here, 8);
    const bool text = TextBytes(head) == kHigh;
    const bool wide = (i - m_pending) % kResyncWideStep == 0;
    const uint64_t shift = text ? (wide ? kResyncWideShift : kResyncShift)
                                : (wide ? kResyncWideShiftBinary : kResyncShiftBinary);
    const uint64_t low = aligned > shift ? aligned - shift : 0;
    const uint64_t high = std::min(aligned + shift, m_oldSize - 8);
    if (low > high) {
        return;
    }
    // The old bytes are searched for one byte of the eight, which the library scans many bytes at
    // a time for. In text, where a few letters and the space make up much of it, the rarest in
    // the old file, so that few places stop the scan; otherwise the first that is neither 00 nor
    // FF, common in programs and tables, which is as good at less cost.
    size_t key = 0;
    if (text) {
        for (size_t k = 1; k < 8; ++k) {
            if (m_byteCount[here[k]] < m_byteCount[here[key]]) {
                key = k;
            }
        }
    } else {
        while (key < 7 && (here[key] == 0 || here[key] == 0xFF)) {
            ++key;
        }
    }
    const unsigned char* const end = m_old + high + key + 1;
    for (const unsigned char* hit = m_old + low + key;
         (hit = static_cast<const unsigned char*>(
              std::memchr(hit, here[key], static_cast<size_t>(end - hit)))) != nullptr;
         ++hit) {
        const uint64_t q = static_cast<uint64_t>(hit - m_old) - key;
        uint64_t candidate;
        std::memcpy(&candidate, m_old + q, 8);
        if (candidate != head || q == aligned) {
            continue;
        }
        // Compared up to a bound only: in a run of zeros every shift matches, and the match that
        // is taken is extended to its end afterwards.
        const uint64_t forward =
            8 + MatchForward(here + 8, m_old + q + 8,
                             std::min({ahead, m_oldSize - q, kProbeLimit}) - 8);
        Consider(i, q, forward, best);
    }
}

void Encoder::Consider(uint64_t i, uint64_t oldPos, uint64_t forward, Match& best) const {
    if (best.gain == kGainUncounted) {
        best.gain = Gain(best);
    }
    const uint64_t backward =
        MatchBackward(New(i), m_old + oldPos, std::min(i - m_pending, oldPos));
    Match m{i - backward, oldPos - backward, forward + backward, 0};
    m.gain = Gain(m);
    // A match that starts a little before the old position that the pending data reaches would
    // need a BKT; without its first bytes it follows the pending data with an INS alone.
    if (m.oldPos < m_oldPos && m_oldPos - m.oldPos < m.length) {
        const uint64_t cut = m_oldPos - m.oldPos;
        Match trimmed{m.newPos + cut, m.oldPos + cut, m.length - cut, 0};
        trimmed.gain = Gain(trimmed);
        if (trimmed.gain > m.gain) {
            m = trimmed;
        }
    }
    // Only a match that needs no move of the old position is taken for any gain; one that does
    // must gain kMinGain, or copy most of the bytes that follow at its offset where the
    // continuation of the last match does not.
    const auto moves = [this](const Match& x) {
        return x.oldPos != m_oldPos + (x.newPos - m_pending);
    };
    if (m.gain < 0 || (m.gain <= best.gain && (best.length == 0 || moves(best)))) {
        return;
    }
    const bool taken = moves(m) ? (m.gain > best.gain && m.gain >= kMinGain) || MovePays(m, 2, true)
                                : m.gain > best.gain;
    if (taken) {
        best = m;
    }
}

int64_t Encoder::Gain(const Match& m) const {
    // Bytes of operators that Emit writes before the match: the new bytes in between as modify or
    // insert data, and a move of the old position to the match's start.
    const uint64_t gap = m.newPos - m_pending;
    int64_t cost = 2 + LengthSize(m.length);  // the EQL
    uint64_t move = 0;
    if (m.oldPos >= m_oldPos + gap) {
        cost += gap > 0 ? 2 : 0;  // MOD
        move = m.oldPos - m_oldPos - gap;
    } else if (m.oldPos >= m_oldPos) {
        cost += (m.oldPos > m_oldPos ? 2 : 0) + 2;  // MOD and INS
    } else {
        cost += gap > 0 ? 2 : 0;  // INS
        move = m_oldPos - m.oldPos;
    }
    if (move > 0) {
        const int64_t jump = 2 + LengthSize(move);
        cost += move >= kFarMove ? 2 * jump : jump;
    }
    // Text bytes in the patch's data pack to about half their size, so copying them saves half
    // as much; the operators' lengths and offsets hardly pack at all.
    const uint64_t text = CountText(m_old + m.oldPos, std::min<uint64_t>(m.length, kTextSample));
    const int64_t worth = static_cast<int64_t>(2 * m.length - text);
    return worth - 2 * cost;
}

bool Encoder::Run() {
    uint64_t i = 0;
    uint64_t hash = 0;
    bool hashValid = false;
    uint64_t seenEnd = 0;
    uint64_t nearbyFor = UINT64_MAX;
    bool nearbyWorth = false;
    while (i < m_newSize) {
        // Keep a chunk ahead loaded; long literal runs are written out first so that the buffer
        // never has to hold them.
        if (m_new.LoadedEnd() < m_newSize && m_new.LoadedEnd() - i < NewBytes::kChunk / 2) {
            if (i - m_pending > kMaxPending) {
                EmitPending(i);
            }
            if (!m_new.Load(m_pending, i)) {
                return false;
            }
        }
        const uint64_t loadedEnd = m_new.LoadedEnd();
        const unsigned char* here = New(i);
        if (!hashValid && i + kWindow <= loadedEnd) {
            hash = HashWindow(here);
            hashValid = true;
        }
        Match best;
        // The continuation of the last match past the bytes written since: the cheapest match.
        const uint64_t aligned = m_oldPos + (i - m_pending);
        if (aligned < m_oldSize && *here == m_old[aligned]) {
            const uint64_t n =
                MatchForward(here, m_old + aligned, std::min(loadedEnd - i, m_oldSize - aligned));
            // Text is told by its first byte and the changed byte before it first: in programs
            // most continuations are short, and one of the two tells most of them.
            if (n >= kMinContinuation &&
                (n >= kMinContinuationText || !IsTextByte(*here) ||
                 (i > m_pending && !IsTextByte(here[-1])) || !ShortText(here, n))) {
                best = Match{i, aligned, n, 0};
                // Its gain is counted when another match is compared with it (see Consider).
                best.gain = kGainUncounted;
            }
        }
        const Match continuation = best;
        if (best.length < kGoodContinuation && i - m_pending < kResyncSpan &&
            (i - m_pending) % kResyncStep == 0) {
            if (nearbyFor != m_pending) {
                nearbyFor = m_pending;
                nearbyWorth = !ContinuationResumes(i, aligned, kResumeRun);
            }
            if (nearbyWorth) {
                FindNearby(i, aligned, best);
            }
        }
        // While the window lies inside a match that the index gave and that was not taken, the
        // index would give that match again: a lookup costs a few cache misses, so it waits.
        if (best.length < kGoodContinuation && hashValid && LookupDue(i - m_pending) &&
            i + kWindow > seenEnd) {
            seenEnd = FindIndexed(i, hash, best);
        }
        // A match elsewhere must serve the bytes that follow better than the current offset, its
        // move paid. While the current offset resumes within a few bytes, it must also copy most
        // of them and pay for a move there and back.
        if (best.length > 0 && best.oldPos + (i - best.newPos) != aligned &&
            (ContinuationResumes(i, aligned, (best.gain + 1) / 2) ? !MovePays(best, 2, true)
                                                                  : !MovePays(best, 1, false))) {
            best = continuation;
        }
        if (best.length > 0) {
            const uint64_t end = best.newPos + best.length;
            best.length +=
                MatchForward(New(end), m_old + best.oldPos + best.length,
                             std::min(loadedEnd - end, m_oldSize - best.oldPos - best.length));
            Emit(best);
            i = m_pending;
            hashValid = false;
            continue;
        }
        if (hashValid && i + kWindow < loadedEnd) {
            hash = hash * kHashBase - here[0] * kHashBaseToWindow + here[kWindow];
            if (LookupDue(i + 1 - m_pending)) {
                m_index.Prefetch(hash);
            }
        } else {
            hashValid = false;
        }
        ++i;
    }
    EmitPending(m_newSize);
    return true;
}

bool Encoder::ContinuationResumes(uint64_t i, uint64_t aligned, int64_t gain) const {
    const uint64_t loadedEnd = m_new.LoadedEnd();
    if (gain <= 0) {
        return i + 1 < loadedEnd && aligned + 1 < m_oldSize;
    }
    const uint64_t needed = static_cast<uint64_t>(gain);
    if (needed == 8) {  // a word compare each
        if (i + 9 > loadedEnd || aligned + 9 > m_oldSize) {
            return false;
        }
        const uint64_t last = std::min({kLookAhead, loadedEnd - i - 8, m_oldSize - aligned - 8});
        const unsigned char* a = New(i);
        const unsigned char* b = m_old + aligned;
        for (uint64_t k = 1; k <= last; ++k) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x == y) {
                return true;
            }
        }
        return false;
    }
    for (uint64_t k = 1; k <= kLookAhead && i + k < loadedEnd && aligned + k < m_oldSize; ++k) {
        const uint64_t n =
            MatchForward(New(i + k), m_old + aligned + k,
                         std::min({loadedEnd - i - k, m_oldSize - aligned - k, needed}));
        if (n >= needed) {
            return true;
        }
    }
    return false;
}

uint64_t Encoder::OffsetCost(uint64_t newPos, uint64_t oldPos, uint64_t span, uint64_t equal,
                             uint64_t limit) const {
    const uint64_t comparable = oldPos < m_oldSize ? std::min(span, m_oldSize - oldPos) : 0;
    const unsigned char* a = New(newPos);
    const unsigned char* b = m_old + oldPos;
    uint64_t cost = span - comparable;
    uint64_t run = std::min(equal, comparable);  // equal bytes since the last changed one
    uint64_t k = run;
    for (; k + 8 <= comparable; k += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        // The high bit of every byte that differs.
        const uint64_t differing = ~ZeroBytes(x ^ y) & kHigh;
        if (differing == 0) {
            run += 8;
            continue;
        }
        const WordCost& word = kWordCosts[((differing >> 7) * kGatherBytes) >> 56];
        cost += 1 + RunCost(run + word.leading) + word.inner;
        run = word.trailing;
        if (cost > limit) {
            return cost;
        }
    }
    for (; k < comparable; ++k) {
        if (a[k] == b[k]) {
            ++run;
        } else {
            cost += 1 + RunCost(run);
            run = 0;
        }
    }
    return cost + RunCost(run);
}

bool Encoder::MovePays(const Match& match, uint64_t moves, bool dense) const {
    const uint64_t span = std::min(std::max(kHorizon, std::min(match.length, kMaxHorizon)),
                                   m_new.LoadedEnd() - match.newPos);
    const uint64_t aligned = m_oldPos + (match.newPos - m_pending);
    const uint64_t move = match.oldPos > aligned ? match.oldPos - aligned : aligned - match.oldPos;
    const uint64_t moveCost = moves * (2 + static_cast<uint64_t>(LengthSize(move)));
    const auto neededFor = [dense, span](uint64_t cost) {
        // Staying must cost more; twice as much when the match's offset copies too little.
        return dense && cost * kDenseShare > span ? std::max(2 * cost, cost + 1) : cost + 1;
    };
    const bool known =
        m_stay.newPos == match.newPos && m_stay.oldPos == aligned && m_stay.span == span;
    if (!known && 2 * match.length >= span) {
        // The match's offset costs little to count, and staying is counted only as far as needed.
        const uint64_t needed = neededFor(
            OffsetCost(match.newPos, match.oldPos, span, match.length, UINT64_MAX) + moveCost);
        return OffsetCost(match.newPos, aligned, span, 0, needed) >= needed;
    }
    // The candidates at one place mostly share the span, and so the cost of staying.
    if (!known) {
        m_stay = {match.newPos, aligned, span,
                  OffsetCost(match.newPos, aligned, span, 0, UINT64_MAX)};
    }
    const uint64_t stay = m_stay.cost;
    // Most matches do not pay: their offset is compared only until it costs as much as can still
    // pay, a cost of `stay`, or of half of it once that copies too little.
    const uint64_t hopeless =
        dense ? std::min(stay, std::max(span / kDenseShare, stay / 2) + 1) : stay;
    if (moveCost >= hopeless) {
        return false;
    }
    const uint64_t cost =
        OffsetCost(match.newPos, match.oldPos, span, match.length, hopeless - moveCost - 1) +
        moveCost;
    return stay >= neededFor(cost);
}

void Encoder::Emit(const Match& match) {
    const unsigned char* gap = New(m_pending);
    const uint64_t gapSize = match.newPos - m_pending;
    const uint64_t from = m_oldPos;
    if (match.oldPos > from && match.oldPos != from + gapSize && gapSize > 0 &&
        WholeText(gap, gapSize) && WholeText(m_old + match.oldPos, match.length) &&
        (match.oldPos < from + gapSize ||
         LengthSize(match.oldPos - from) == LengthSize(match.oldPos - from - gapSize))) {
        // New text in place of old bytes of another length, inside text, goes in whole before a
        // DEL of the old bytes. As modify data and an insertion its words would be cut where the
        // modify data ends, and the packer finds cut words earlier in the patch less often: the
        // patch is a byte longer and packs smaller. Against modify data and a DEL it costs
        // nothing more, and a run of the same operators packs better. In programs and tables the
        // data hardly repeats, and the cheaper form stays.
        m_out.Data(true, gap, gapSize);
        m_out.Operator(kDelete, match.oldPos - from);
    } else if (match.oldPos >= from + gapSize) {
        // The new bytes replace old ones; old bytes after them are left out.
        m_out.Data(false, gap, gapSize);
        if (match.oldPos > from + gapSize) {
            m_out.Operator(kDelete, match.oldPos - from - gapSize);
        }
    } else if (match.oldPos >= from) {
        // Fewer old bytes than new ones lie before the match: replace them, insert the rest.
        const uint64_t replaced = match.oldPos - from;
        m_out.Data(false, gap, replaced);
        m_out.Data(true, gap + replaced, gapSize - replaced);
    } else {
        m_out.Data(true, gap, gapSize);
        m_out.Operator(kBacktrack, from - match.oldPos);
    }
    m_out.Operator(kEqual, match.length);
    m_oldPos = match.oldPos + match.length;
    m_pending = match.newPos + match.length;
}

void Encoder::EmitPending(uint64_t end) {
    const uint64_t gapSize = end - m_pending;
    // Modify data never runs past the old file's end, which some appliers refuse.
    const uint64_t replaced = m_oldPos < m_oldSize ? std::min(gapSize, m_oldSize - m_oldPos) : 0;
    m_out.Data(false, New(m_pending), replaced);
    m_out.Data(true, New(m_pending) + replaced, gapSize - replaced);
    m_oldPos += replaced;
    m_pending = end;
}

}  // namespace

std::string EncodePatch(std::string_view oldData, std::string_view newData) {
    std::string patch;
    PatchStreamWriter out([&patch](std::string_view block) {
        patch.append(block);
        return true;
    });
    NewBytes newBytes(newData);
    // Neither reading memory nor appending to a string can fail.
    (void)Encoder(oldData, newBytes, out).Run();
    (void)out.Finish();
    return patch;
}

bool EncodePatch(const std::string& oldPath, const std::string& newPath,
                 const std::string& patchPath) {
    return EncodePatch(oldPath, newPath, patchPath, nullptr);
}

bool EncodePatch(const std::string& oldPath, const std::string& newPath,
                 const std::string& patchPath, IStatusCallback* observer) {
    std::string oldData;
    platform::File newFile = platform::File::OpenRead(newPath);
    uint64_t newSize = 0;
    if (!ReadWholeFile(oldPath, oldData) || !newFile.IsOpen() || !newFile.Size(newSize)) {
        return false;
    }
    platform::ReplacementFile patch(patchPath);
    if (!patch.IsOpen()) {
        return false;
    }
    PatchStreamWriter out([&patch](std::string_view block) {
        return patch.file().WriteAll(block.data(), block.size());
    });
    NewBytes newBytes(newFile, newSize, observer);
    return Encoder(oldData, newBytes, out).Run() && out.Finish() && patch.Commit();
}
