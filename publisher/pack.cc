#include "publisher/pack.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>

#include "common/container.h"
#include "common/files.h"
#include "common/platform/fs.h"

#if defined(KESTREL_WITH_ZOPFLI)
#include <zopfli/zopfli.h>
#endif

namespace {

#if defined(KESTREL_WITH_ZOPFLI)
// Beyond a few rounds the search finds next to nothing more: on programs' patch streams 15
// rounds save under 0.1 % more than 5, at up to twice the time.
constexpr int kSearchRounds = 5;

// The exhaustive search's container of `content`; empty when it fails.
std::string SearchedContainer(const std::string& content) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = kSearchRounds;
    unsigned char* out = nullptr;
    size_t outSize = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB,
                   reinterpret_cast<const unsigned char*>(content.data()), content.size(), &out,
                   &outSize);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
    return out != nullptr ? std::string(reinterpret_cast<const char*>(out), outSize)
                          : std::string();
}
#endif

}  // namespace

bool HasSmallestPacking() {
#if defined(KESTREL_WITH_ZOPFLI)
    return true;
#else
    return false;
#endif
}

std::string PackerVersions() {
    std::string versions = std::string("zlib ") + zlibVersion();
#if defined(KESTREL_WITH_ZOPFLI)
    versions += ", zopfli " + std::to_string(kSearchRounds) + " rounds";
#endif
    return versions;
}

bool PackSmallest(const std::string& sourcePath, const std::string& destPath, uint64_t limit) {
    if (!PackFile(sourcePath, destPath)) {
        return false;
    }
#if defined(KESTREL_WITH_ZOPFLI)
    std::string content;
    if (QueryFileSize64(sourcePath) > limit || !ReadWholeFile(sourcePath, content, limit)) {
        return true;  // zlib's container stands
    }
    const std::string searched = SearchedContainer(content);
    if (searched.empty() || searched.size() >= QueryFileSize64(destPath)) {
        return true;
    }
    platform::ReplacementFile dest(destPath);
    return dest.IsOpen() && dest.file().WriteAll(searched.data(), searched.size()) && dest.Commit();
#else
    (void)limit;
    return true;
#endif
}
