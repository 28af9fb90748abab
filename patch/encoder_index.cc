#include "patch/encoder_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace patch_encoder {

OldIndex::OldIndex(const unsigned char* old, uint64_t size) {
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

}  // namespace patch_encoder
