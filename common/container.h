// The compressed container: a whole file that is one zlib stream (RFC 1950 around RFC 1951
// deflate data) and nothing else. The patch server publishes every configuration, whole file and
// patch in it, and the launcher keeps its caches in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/platform/fs.h"
#include "common/status_callback.h"

// Codec results.
enum : int {
    kCodecOk = 0,
    kCodecIoError = -1,      // a read or write failed
    kCodecDataError = -3,    // damaged, truncated or not a zlib stream
    kCodecMemoryError = -4,  // out of memory
};

// Inflates the zlib stream read from `source` into `dest`; bytes after the end of the stream are
// not read. A write that would leave the file system less than its free-space reserve
// (disk_reserve.h) fails like any other write. 0, or one of the codes above, or zlib's own code
// when it cannot start.
[[nodiscard]] int InflateStream(platform::File& dest, platform::File& source);
// Deflates everything read from `source` into one zlib stream (level 9, 32 KiB window, memory
// level 8, default strategy).
[[nodiscard]] int DeflateStream(platform::File& source, platform::File& dest);

// Unpacks a container file. The destination is written under a hidden name and replaces the old
// file only when the whole stream unpacked, so a failure leaves the old destination as it was.
// A read-only destination is not replaced. True exactly when the codec returned 0.
[[nodiscard]] bool UnpackFile(const std::string& sourcePath, const std::string& destPath);
// Unpacks like UnpackFile, and fails as damaged when the content grows past `maxSize` bytes: a
// container of a few kilobytes may inflate to gigabytes.
[[nodiscard]] bool UnpackFileWithin(const std::string& sourcePath, const std::string& destPath,
                                    uint64_t maxSize);
// Unpacks like UnpackFile, and puts the content in place only when its MD5 digest equals
// `expectedMd5` (any letter case); an empty `expectedMd5` checks nothing. The digest is taken
// while unpacking, so the content is read once.
[[nodiscard]] bool UnpackFileChecked(const std::string& sourcePath, const std::string& destPath,
                                     const std::string& expectedMd5);
// Unpacks and checks like UnpackFileChecked, but leaves the content pending beside the
// destination (see platform::ReplacementFile::CommitPending): platform::PlacePending puts it in
// place, once platform::SyncPending has made a whole batch durable. A read-only destination does
// not stop it (the move that places the content does not write into the old file). Once
// `cancelled` (may be null) is set, it ends at the next block and leaves nothing behind.
[[nodiscard]] bool UnpackFilePending(const std::string& sourcePath, const std::string& destPath,
                                     const std::string& expectedMd5,
                                     const std::atomic<bool>* cancelled = nullptr);
// Packs a file into a container, replacing the destination in the same way.
[[nodiscard]] bool PackFile(const std::string& sourcePath, const std::string& destPath);
// Packs like PackFile, calling `observer->OnProgress(read, size)` after every block read from the
// source; its false stops the packing, which then fails and leaves the destination as it was.
[[nodiscard]] bool PackFile(const std::string& sourcePath, const std::string& destPath,
                            IStatusCallback* observer);
