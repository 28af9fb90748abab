// Packing the patches that players download on every update: a container as small as the deflate
// format allows within reason, since it is written once and fetched many times.
#pragma once

#include <cstdint>
#include <string>

// Sources above this size are packed by zlib alone: the exhaustive search costs a few seconds
// per MiB of a program's patch stream.
constexpr uint64_t kSmallestPackLimit = 32ull << 20;

// Packs `sourcePath` into the container `destPath` (replaced only when the whole container is
// written), like PackFile but as small as can be found: the exhaustive deflate search (zopfli),
// where this build has it and the source is at most `limit` bytes, or zlib at level 9, whichever
// is smaller. The container unpacks as any other. False when a file cannot be read or written.
[[nodiscard]] bool PackSmallest(const std::string& sourcePath, const std::string& destPath,
                                uint64_t limit = kSmallestPackLimit);

// True when this build has the exhaustive search.
bool HasSmallestPacking();

// The packers that make containers as they name themselves ("zlib 1.2.13", with the exhaustive
// search's settings where it is built in): containers of the same content are the same bytes
// only under the same ones.
std::string PackerVersions();
