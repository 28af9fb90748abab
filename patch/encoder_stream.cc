/*
 * Turns the encoder's operators and data into stream bytes in a fixed buffer, handing every block
 * of at least kFlushSize bytes to the sink and the rest at Finish. Data names its mode only when
 * it differs from the last one, and Operator clears the mode, so data after any operator names it
 * again. Once the sink returns false, every later block is dropped and Finish returns false.
 */
#include "patch/encoder_stream.h"

#include <algorithm>
#include <cstring>

#include "patch/apply.h"

namespace patch_encoder {

using namespace patch_format;

void PatchStreamWriter::Data(bool insert, const unsigned char* p, size_t n) {
    if (n == 0) {
        return;
    }
    const int mode = insert ? kModeInsert : kModeModify;
    // The mode pair is written only on a change, so consecutive runs of the same mode share one
    // pair.
    if (m_mode != mode) {
        Put(kEscape);
        Put(insert ? kInsert : kModify);
        m_mode = mode;
    }
    size_t k = 0;
    while (k < n) {
        // Each copy takes at most kFlushSize bytes, which keeps the buffer of 2 * kFlushSize + 16
        // from overflowing.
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

void PatchStreamWriter::Operator(unsigned char code, uint64_t n) {
    Put(kEscape);
    Put(code);
    // n must be at least 1: 252 gives 251, 300 gives 252 then 47, and 1000 gives 253 then 03 E8,
    // which are the sizes LengthSize counts.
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

bool PatchStreamWriter::Finish() {
    if (m_used > 0 && !m_failed) {
        m_failed = !m_sink(std::string_view(m_buffer.get(), m_used));
    }
    m_used = 0;
    return !m_failed;
}

}  // namespace patch_encoder
