// MD5 (RFC 1321): file-list checksums, patch keys, the package check and the machine identifier.
// Digest texts are 32 lower-case hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status_receiver.h"

class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    Md5();
    void Update(const void* data, size_t size);
    // The digest of everything fed so far; the object must not be fed afterwards.
    Digest Finish();
    static std::string ToHex(const Digest& digest);

private:
    uint32_t m_state[4];
    uint64_t m_length = 0;  // bytes fed
    unsigned char m_buffer[64];
};

// The digest text of some bytes.
std::string MD5Bytes(std::string_view bytes);

// The digest text of a file's content, read in blocks of 64 KiB; empty when the file cannot be
// opened (a folder cannot) or a read fails.
std::string MD5File(const std::string& path);

// The same with an observer, as the downloader checks its package: OnCheckFile(path) first, where
// false gives up before the file is opened; then OnProgress(done, total) after every block, total
// being the file's size, where false stops reading. A stopped digest is empty text, never the
// digest of part of the file.
std::string MD5File(const std::string& path, IStatusCallback* observer);

// The digest text of `text` converted to the system's 8-bit character set (the locale's, see
// platform/text.h; characters it lacks become "?"), up to the first zero byte.
std::string MD5String(const std::string& text);
