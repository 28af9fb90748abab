// The patch encoder's output: operators and data in the stream format (patch/apply.h), handed on
// in blocks, and what each operator costs there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace patch_encoder {

// Output is handed on in blocks of this size.
constexpr size_t kFlushSize = 64 * 1024;

// Bytes a length takes after its operator.
inline int LengthSize(uint64_t n) {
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

// Writes operators and data in the stream format and hands the bytes on in blocks.
class PatchStreamWriter {
public:
    explicit PatchStreamWriter(std::function<bool(std::string_view)> sink)
        : m_sink(std::move(sink)) {}

    // Data bytes in modify (`insert` false) or insert mode.
    void Data(bool insert, const unsigned char* p, size_t n);

    // DEL, EQL or BKT with a length of at least 1.
    void Operator(unsigned char code, uint64_t n);

    bool Finish();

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

}  // namespace patch_encoder
