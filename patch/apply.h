// The binary patch applier: rebuilds a new file from the installed old file and a patch stream.
//
// A patch stream describes the new file as operations on the old file, read from its start to its
// end, with a read position in the old file that starts at 0. The escape byte 0xA7 introduces an
// operator:
//
//   A7 A6        MOD  following data bytes are written and skip one old byte each
//   A7 A5        INS  following data bytes are written; the old position stays
//   A7 A4 n      DEL  the old position moves forward by n
//   A7 A3 n      EQL  n bytes are copied from the old position to the output
//   A7 A2 n      BKT  the old position moves back by n
//   A7 A7        one data byte A7
//   A7 x         two data bytes A7 and x, for any other x
//   other bytes  one data byte each
//
// Length n: first byte b = 0..251 gives b + 1; 252 gives 253 + the next byte; 253, 254 and 255
// give the next two, four and eight bytes as a big-endian number.
//
// Data that arrives before any MOD or INS, or after EQL, DEL or BKT, is modify data: writers of
// the format leave out the MOD there. DEL and BKT must land inside the old file, its end included
// (a position from 0 to the old file's size); EQL must find all its bytes in the old file. Data in
// modify mode may run past the old file's end: the position then lies beyond it, and only a later
// BKT can bring it back. A patch that breaks these rules, or that ends inside an operator or a
// length, fails its rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/platform/fs.h"

// The escape byte and the operator codes that follow it; shared with the encoder.
namespace patch_format {
inline constexpr unsigned char kEscape = 0xA7;
inline constexpr unsigned char kModify = 0xA6;
inline constexpr unsigned char kInsert = 0xA5;
inline constexpr unsigned char kDelete = 0xA4;
inline constexpr unsigned char kEqual = 0xA3;
inline constexpr unsigned char kBacktrack = 0xA2;
}  // namespace patch_format

// Size of one block of every buffered stream of the applier.
inline constexpr size_t kPatchBlockSize = 64 * 1024;

// Reads the patch stream from its start, one block at a time.
class PatchReader {
public:
    explicit PatchReader(platform::File& file);

    // The bytes buffered and not yet taken, refilled when none are left; empty at the end of the
    // stream and after a failed read.
    std::span<const unsigned char> Peek() {
        if (m_pos == m_end) {
            Fill();
        }
        return {m_buffer.get() + m_pos, m_end - m_pos};
    }
    // Takes `count` bytes of those Peek showed.
    void Skip(size_t count) { m_pos += count; }
    // The next byte, or -1 at the end of the stream or after a failed read.
    int Get() {
        if (m_pos == m_end && !Fill()) {
            return -1;
        }
        return m_buffer[m_pos++];
    }
    // A read of the file failed (as opposed to the stream ending).
    bool Failed() const { return m_failed; }

private:
    bool Fill();

    platform::File& m_file;
    std::unique_ptr<unsigned char[]> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_failed = false;
};

// Writes the rebuilt file one block at a time, never past the file system's free-space reserve
// (disk_reserve.h). A failed write is remembered; later writes are dropped and Flush reports it.
class PatchWriter {
public:
    explicit PatchWriter(platform::File& file);

    void Put(unsigned char byte) {
        if (m_used == kPatchBlockSize) {
            FlushBlock();
        }
        m_buffer[m_used++] = byte;
    }
    void Write(const unsigned char* data, size_t size);
    // Free room in the buffer for up to a block, to be filled in place and taken with Commit.
    std::span<unsigned char> Room();
    void Commit(size_t count) { m_used += count; }
    // Writes out what is buffered; false when this or any earlier write failed.
    [[nodiscard]] bool Flush();
    bool Failed() const { return m_failed; }
    // Shows every block to `observer` before it is written (a digest of the output is taken
    // there); false from it fails the write, which ends a rebuild that is no longer wanted.
    void SetBlockObserver(std::function<bool(const unsigned char*, size_t)> observer) {
        m_observer = std::move(observer);
    }

private:
    void FlushBlock();

    platform::File& m_file;
    std::function<bool(const unsigned char*, size_t)> m_observer;
    std::unique_ptr<unsigned char[]> m_buffer;
    size_t m_used = 0;
    bool m_failed = false;
};

// Reads the old file at any position, through a window of one block that serves the short
// copies of a patch; long copies go straight from the file into the writer's buffer.
class OldFileReader {
public:
    explicit OldFileReader(platform::File& file);

    // False when the old file's size cannot be read.
    bool IsValid() const { return m_valid; }
    uint64_t Size() const { return m_size; }
    // Copies `count` bytes from `offset` to `output`; false when they are not all in the file or
    // a read fails.
    [[nodiscard]] bool CopyTo(PatchWriter& output, uint64_t offset, uint64_t count);

private:
    platform::File& m_file;
    std::unique_ptr<unsigned char[]> m_window;
    uint64_t m_windowStart = 0;
    size_t m_windowSize = 0;
    uint64_t m_size = 0;
    bool m_valid = false;
};

// Rebuilds the new file into `output` from `old` and the patch stream; true when the whole patch
// applied and every byte was written.
[[nodiscard]] bool ApplyPatchStreams(PatchWriter& output, OldFileReader& old, PatchReader& patch);

// Opens the old file and the patch for reading and creates (or truncates) the output, then applies
// the patch; false when any of the three cannot be opened or the patch does not apply.
[[nodiscard]] bool ApplyPatchFile(const std::string& oldPath, const std::string& patchPath,
                                  const std::string& outPath);
