// The patch encoder's index of the old file: where each window of its bytes occurs, found by a
// rolling hash that the search computes over the new file alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace patch_encoder {

// Bytes hashed per index entry, and the distance between indexed old positions. Any match of
// kWindow + kStride - 1 bytes or more covers an indexed window and is found.
constexpr size_t kWindow = 16;
constexpr size_t kStride = 8;

constexpr uint64_t kHashBase = 0x100000001B3ULL;
// The end of a chain of index entries.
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
inline uint64_t HashBytes(const unsigned char* p, std::index_sequence<I...>) {
    uint64_t h = 0;
    ((h = h * kHashBase + p[I]), ...);
    return h;
}

inline uint64_t HashWindow(const unsigned char* p) {
    return HashBytes(p, std::make_index_sequence<kWindow>());
}

// The hash of kStride bytes. A window is two strides, and its hash is that of its first half
// times kHashBaseToStride plus that of its second half: the index hashes each stride once.
static_assert(kWindow == 2 * kStride && kStride == sizeof(uint64_t));
constexpr uint64_t kHashBaseToStride = Power(kHashBase, kStride);
inline uint64_t HashStride(const unsigned char* p) {
    return HashBytes(p, std::make_index_sequence<kStride>());
}

// Positions of the old file by the hash of the window that starts there, every kStride bytes.
class OldIndex {
public:
    OldIndex(const unsigned char* old, uint64_t size);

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

}  // namespace patch_encoder
