/*
 * Rebuilds the new file: ApplyPatchStreams peeks at the PatchReader's buffered bytes, writes each
 * run of plain data in one call, and decodes each escape into an operator that moves the old
 * position or has the OldFileReader copy from it. PatchReader and PatchWriter remember a failure,
 * so the loop checks Failed after writing and once more at the end. ApplyPatchFile opens the
 * files, builds the three streams and closes the output in every case.
 */
#include "patch/apply.h"

#include <algorithm>
#include <cstring>

#include "common/disk_reserve.h"

namespace {

using namespace patch_format;

// Reads `count` bytes as a big-endian number.
bool ReadBigEndian(PatchReader& patch, int count, uint64_t& value) {
    // Each byte shifts the earlier ones up, so 01 02 gives 0x0102 = 258.
    value = 0;
    for (int i = 0; i < count; ++i) {
        const int byte = patch.Get();
        if (byte < 0) {
            return false;
        }
        value = (value << 8) | static_cast<uint64_t>(byte);
    }
    return true;
}

// Reads the length of a DEL, EQL or BKT operator; false when the stream ends inside it.
bool ReadPatchLength(PatchReader& patch, uint64_t& length) {
    const int first = patch.Get();
    if (first < 0) {
        return false;
    }
    // These codes hold the length minus one: 0 gives 1, and 251 gives 252.
    if (first <= 251) {
        length = static_cast<uint64_t>(first) + 1;
        return true;
    }
    if (first == 252) {
        const int next = patch.Get();
        // E.g. 252 then 10 gives 263. On a cut stream next is -1, and the false return leaves the
        // length meaningless.
        length = 253 + static_cast<uint64_t>(next);
        return next >= 0;
    }
    // 253, 254, 255: two, four or eight bytes follow.
    return ReadBigEndian(patch, first == 253 ? 2 : first == 254 ? 4 : 8, length);
}

}  // namespace

PatchReader::PatchReader(platform::File& file)
    : m_file(file), m_buffer(std::make_unique_for_overwrite<unsigned char[]>(kPatchBlockSize)) {}

bool PatchReader::Fill() {
    // Emptied first, so Peek shows nothing after a failure or at the end; a failure stays recorded
    // and no later read is tried.
    m_pos = 0;
    m_end = 0;
    if (m_failed) {
        return false;
    }
    const std::ptrdiff_t n = m_file.Read(m_buffer.get(), kPatchBlockSize);
    if (n < 0) {
        m_failed = true;
        return false;
    }
    m_end = static_cast<size_t>(n);
    // A read of 0 bytes is the end of the stream, not a failure.
    return n > 0;
}

PatchWriter::PatchWriter(platform::File& file)
    : m_file(file), m_buffer(std::make_unique_for_overwrite<unsigned char[]>(kPatchBlockSize)) {}

void PatchWriter::FlushBlock() {
    // The observer sees the block before the file does, and its refusal keeps the block unwritten.
    // Once failed, blocks are only emptied, so later Put and Write calls fill the buffer for
    // nothing.
    if (!m_failed && m_used > 0 &&
        ((m_observer && !m_observer(m_buffer.get(), m_used)) ||
         !WriteKeepingReserve(m_file, m_buffer.get(), m_used))) {
        m_failed = true;
    }
    m_used = 0;
}

void PatchWriter::Write(const unsigned char* data, size_t size) {
    while (size > 0) {
        // A full buffer is written only when more bytes arrive, so the last block waits for Flush.
        if (m_used == kPatchBlockSize) {
            FlushBlock();
        }
        const size_t part = std::min(size, kPatchBlockSize - m_used);
        std::memcpy(m_buffer.get() + m_used, data, part);
        m_used += part;
        data += part;
        size -= part;
    }
}

std::span<unsigned char> PatchWriter::Room() {
    if (m_used == kPatchBlockSize) {
        FlushBlock();
    }
    return {m_buffer.get() + m_used, kPatchBlockSize - m_used};
}

bool PatchWriter::Flush() {
    FlushBlock();
    return !m_failed;
}

OldFileReader::OldFileReader(platform::File& file)
    : m_file(file), m_window(std::make_unique_for_overwrite<unsigned char[]>(kPatchBlockSize)) {
    m_valid = m_file.Size(m_size);
}

bool OldFileReader::CopyTo(PatchWriter& output, uint64_t offset, uint64_t count) {
    // The size is checked against offset first, so m_size - offset cannot wrap.
    if (offset > m_size || count > m_size - offset) {
        return false;
    }
    if (count <= kPatchBlockSize) {
        // Short copies come from the window, which follows the patch through the old file.
        const bool inside =
            offset >= m_windowStart && offset + count <= m_windowStart + m_windowSize;
        if (!inside) {
            // A miss refills the window from `offset` with up to a whole block, more than `count`
            // when the file has it, so later short copies nearby are hits. Reads go on until
            // `count` bytes are in; a failed read empties the window.
            size_t got = 0;
            while (got < count) {
                const std::ptrdiff_t n =
                    m_file.ReadAt(m_window.get() + got, kPatchBlockSize - got, offset + got);
                if (n <= 0) {
                    m_windowSize = 0;
                    return false;
                }
                got += static_cast<size_t>(n);
            }
            m_windowStart = offset;
            m_windowSize = got;
        }
        output.Write(m_window.get() + (offset - m_windowStart), static_cast<size_t>(count));
        return !output.Failed();
    }
    while (count > 0) {
        // Long copies read straight into the writer's free buffer and Commit what arrived; Room
        // flushes as blocks fill.
        const std::span<unsigned char> room = output.Room();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, room.size()));
        const std::ptrdiff_t n = m_file.ReadAt(room.data(), want, offset);
        if (n <= 0) {
            return false;  // a failed read, or the file shrank under us
        }
        output.Commit(static_cast<size_t>(n));
        if (output.Failed()) {
            return false;
        }
        offset += static_cast<uint64_t>(n);
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

bool ApplyPatchStreams(PatchWriter& output, OldFileReader& old, PatchReader& patch) {
    if (!old.IsValid()) {
        return false;
    }
    const uint64_t size = old.Size();
    uint64_t pos = 0;
    // Modify mode is also the mode before the first MOD or INS and after EQL, DEL and BKT.
    bool insert = false;
    for (;;) {
        const std::span<const unsigned char> ahead = patch.Peek();
        if (ahead.empty()) {
            break;
        }
        // Bytes before the first escape, or the whole buffer when it holds none, are plain data.
        const void* escape = std::memchr(ahead.data(), kEscape, ahead.size());
        const size_t run =
            escape != nullptr
                ? static_cast<size_t>(static_cast<const unsigned char*>(escape) - ahead.data())
                : ahead.size();
        if (run > 0) {
            output.Write(ahead.data(), run);
            patch.Skip(run);
            if (!insert) {
                pos += run;
            }
            if (output.Failed()) {
                return false;
            }
            continue;
        }
        patch.Skip(1);
        const int code = patch.Get();
        if (code < 0) {
            return false;  // cut after the escape byte
        }
        uint64_t length = 0;
        switch (code) {
            case kModify:
                insert = false;
                break;
            case kInsert:
                insert = true;
                break;
            case kDelete:
                // pos can lie past the end after modify data. With size 100, pos 90 and DEL 20,
                // the DEL fails because 20 > 100 - 90.
                if (!ReadPatchLength(patch, length) || pos > size || length > size - pos) {
                    return false;
                }
                pos += length;
                insert = false;
                break;
            case kEqual:
                if (!ReadPatchLength(patch, length) || !old.CopyTo(output, pos, length)) {
                    return false;
                }
                pos += length;
                insert = false;
                break;
            case kBacktrack:
                // BKT must land within the file: with size 100 and pos 130, BKT 20 gives 110 and
                // fails, while BKT 40 gives 90 and passes.
                if (!ReadPatchLength(patch, length) || length > pos || pos - length > size) {
                    return false;
                }
                pos -= length;
                insert = false;
                break;
            // Escaped data bytes keep the current mode and advance pos like other data: one byte
            // for A7 A7, and two for any other code.
            case kEscape:
                output.Put(kEscape);
                pos += insert ? 0 : 1;
                break;
            default:
                output.Put(kEscape);
                output.Put(static_cast<unsigned char>(code));
                pos += insert ? 0 : 2;
                break;
        }
        if (output.Failed()) {
            return false;
        }
    }
    // The loop also ends when Peek is empty after a failed read; this check tells that apart from
    // the end of the stream.
    if (patch.Failed()) {
        return false;
    }
    return output.Flush();
}

bool ApplyPatchFile(const std::string& oldPath, const std::string& patchPath,
                    const std::string& outPath) {
    platform::File oldFile = platform::File::OpenRead(oldPath);
    platform::File patchFile = platform::File::OpenRead(patchPath);
    if (!oldFile.IsOpen() || !patchFile.IsOpen()) {
        return false;
    }
    // Created only after both inputs are open, so a missing input leaves an existing output
    // untouched.
    platform::File outFile = platform::File::Create(outPath);
    if (!outFile.IsOpen()) {
        return false;
    }
    PatchWriter output(outFile);
    OldFileReader old(oldFile);
    PatchReader patch(patchFile);
    const bool applied = ApplyPatchStreams(output, old, patch);
    // Close runs first, so the output is closed even when the patch failed, and both must succeed.
    return outFile.Close() && applied;
}
