// The patch applier on any patch stream over a small old file. Whatever the patch holds, the
// applier must not crash, must not read outside the old file, and must agree with a plain
// byte-by-byte reading of the format: the same verdict, and on success the same output.
//
// Input: byte 0 chooses the layout, bytes 1-2 the old file's size, the rest is the patch.
//   bits 0-1 of byte 0: the old file's size class (up to 255, 4 KiB, 70 KiB, 200 KiB), so that
//            copies use both the applier's window and its long-copy path;
//   bit 2:   the patch is preceded by an INS run that ends a few bytes (bits 3-5) before the
//            reader's 64 KiB block boundary, so that operators and lengths straddle it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "patch/apply.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::Fail;

constexpr unsigned char kEscape = 0xA7;
// Patches whose output would be larger are not applied: they teach nothing new and slow the run.
constexpr uint64_t kOutputLimit = 8u << 20;

// The old file: a repeatable byte sequence in which every eighth byte is the escape byte, so
// that copies carry it too. Every size takes the start of one sequence.
std::string_view OldContent(size_t size) {
    static const std::string sequence = [] {
        std::string bytes(200003, '\0');
        uint32_t x = 0x12345678;
        for (size_t i = 0; i < bytes.size(); ++i) {
            x = x * 1103515245u + 12345u;
            bytes[i] = static_cast<char>(i % 8 == 3 ? kEscape : (x >> 16) & 0xff);
        }
        return bytes;
    }();
    return std::string_view(sequence).substr(0, size);
}

// The format read one byte at a time, straight from its description.
struct Reference {
    std::string_view patch;
    std::string_view old;
    size_t at = 0;

    int Next() { return at < patch.size() ? static_cast<unsigned char>(patch[at++]) : -1; }

    bool Length(uint64_t& n) {
        const int b = Next();
        if (b < 0) {
            return false;
        }
        if (b <= 251) {
            n = static_cast<uint64_t>(b) + 1;
            return true;
        }
        if (b == 252) {
            const int c = Next();
            n = 253 + static_cast<uint64_t>(c);
            return c >= 0;
        }
        const int count = b == 253 ? 2 : b == 254 ? 4 : 8;
        n = 0;
        for (int i = 0; i < count; ++i) {
            const int c = Next();
            if (c < 0) {
                return false;
            }
            n = (n << 8) | static_cast<uint64_t>(c);
        }
        return true;
    }

    // False when the patch does not apply. With `out` null only the output size is counted.
    bool Run(std::string* out, uint64_t& outSize) {
        const uint64_t size = old.size();
        uint64_t pos = 0;
        bool insert = false;
        outSize = 0;
        auto data = [&](unsigned char c) {
            if (out != nullptr) {
                out->push_back(static_cast<char>(c));
            }
            ++outSize;
            if (!insert) {
                ++pos;
            }
        };
        for (;;) {
            const int c = Next();
            if (c < 0) {
                return true;
            }
            if (c != kEscape) {
                data(static_cast<unsigned char>(c));
                continue;
            }
            const int d = Next();
            if (d < 0) {
                return false;
            }
            uint64_t n = 0;
            switch (d) {
                case 0xA6:
                    insert = false;
                    break;
                case 0xA5:
                    insert = true;
                    break;
                case 0xA4:
                    if (!Length(n) || pos > size || n > size - pos) {
                        return false;
                    }
                    pos += n;
                    insert = false;
                    break;
                case 0xA3:
                    if (!Length(n) || pos > size || n > size - pos) {
                        return false;
                    }
                    if (out != nullptr) {
                        out->append(old.substr(static_cast<size_t>(pos), static_cast<size_t>(n)));
                    }
                    outSize += n;
                    pos += n;
                    insert = false;
                    break;
                case 0xA2:
                    if (!Length(n) || n > pos || pos - n > size) {
                        return false;
                    }
                    pos -= n;
                    insert = false;
                    break;
                case kEscape:
                    data(kEscape);
                    break;
                default:
                    data(kEscape);
                    data(static_cast<unsigned char>(d));
                    break;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const unsigned layout = data[0];
    const size_t sizeField = data[1] | (static_cast<size_t>(data[2]) << 8);
    static constexpr size_t kSizeClass[] = {256, 4097, 70001, 200003};
    const std::string_view old = OldContent(sizeField % kSizeClass[layout & 3]);

    std::string patch;
    if ((layout & 4) != 0) {
        const size_t before = 65536 - 2 - ((layout >> 3) & 7);
        patch = "\xA7\xA5" + std::string(before - 2, 'i');
    }
    patch.append(reinterpret_cast<const char*>(data) + 3, size - 3);

    // The output the format allows, counted up to the end or to the point where it fails.
    uint64_t allowedSize = 0;
    (void)Reference{patch, old}.Run(nullptr, allowedSize);
    if (allowedSize > kOutputLimit) {
        return 0;
    }
    std::string expected;
    uint64_t expectedSize = 0;
    const bool expectApplies = Reference{patch, old}.Run(&expected, expectedSize);

    platform::File oldFile = fuzz_support::MemoryFile(old);
    platform::File patchFile = fuzz_support::MemoryFile(patch);
    platform::File outFile = fuzz_support::MemoryFile();
    PatchWriter output(outFile);
    OldFileReader oldReader(oldFile);
    PatchReader patchReader(patchFile);
    const bool applied = ApplyPatchStreams(output, oldReader, patchReader);

    FUZZ_CHECK(applied == expectApplies, "the applier says %d, the format says %d", applied,
               expectApplies);
    const std::string written = fuzz_support::ContentOf(outFile);
    FUZZ_CHECK(written.size() <= allowedSize, "%zu bytes written where the patch allows %llu",
               written.size(), static_cast<unsigned long long>(allowedSize));
    if (applied) {
        FUZZ_CHECK(written == expected, "output of %zu bytes differs from the expected %zu",
                   written.size(), expected.size());
    }
    // Whatever happened, the old file is as it was: the applier only reads it.
    FUZZ_CHECK(fuzz_support::ContentOf(oldFile) == old, "the old file changed");
    return 0;
}
