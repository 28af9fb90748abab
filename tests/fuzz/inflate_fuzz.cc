// The container codec on any container. InflateStream must not crash and must agree with zlib
// decompressing the whole container at once: success exactly when the stream ends inside the
// container, the same content then, and "damaged data" (-3) for every other container. The file
// operations on top of it must keep their promise: a container that does not unpack (or whose
// content has another digest) leaves the destination as it was, with nothing beside it.
//
// Input: byte 0 chooses the layout, the rest is the container. With bit 0 set, the container
// starts with a zlib header and a stored block of nearly 64 KiB, so that the bytes of the input
// continue the stream across the codec's read boundary.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/container.h"
#include "common/md5.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kOutputLimit = 16u << 20;

// zlib over the whole container in memory: true with the content when a stream ends in it.
bool ReferenceInflate(const std::string& container, std::string& out, bool& tooLarge) {
    z_stream stream{};
    tooLarge = false;
    if (inflateInit2(&stream, 15) != Z_OK) {
        fuzz_support::Fail("inflateInit2 failed");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(container.data()));
    stream.avail_in = static_cast<uInt>(container.size());
    std::vector<unsigned char> buffer(65536);
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        if (out.size() > kOutputLimit) {
            tooLarge = true;
            break;
        }
        if (rc == Z_BUF_ERROR) {
            break;  // the container ended before the stream
        }
    }
    inflateEnd(&stream);
    return rc == Z_STREAM_END;
}

std::string Folder() {
    static const std::string folder = fuzz_support::TempFolder("inflate");
    return folder;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    (void)platform::ListDirectory(folder, names);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    std::string container;
    if ((data[0] & 1) != 0) {
        const uint16_t length = 65500;
        container = std::string("\x78\xda", 2);
        container += '\0';  // a stored block that is not the last one
        container += static_cast<char>(length & 0xff);
        container += static_cast<char>(length >> 8);
        container += static_cast<char>(~length & 0xff);
        container += static_cast<char>((~length >> 8) & 0xff);
        container += std::string(length, 's');
    }
    container.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string expected;
    bool tooLarge = false;
    const bool expectOk = ReferenceInflate(container, expected, tooLarge);
    if (tooLarge) {
        return 0;
    }

    platform::File source = fuzz_support::MemoryFile(container);
    platform::File dest = fuzz_support::MemoryFile();
    const int rc = InflateStream(dest, source);
    if (expectOk) {
        FUZZ_CHECK(rc == kCodecOk, "zlib unpacks the container, InflateStream says %d", rc);
        FUZZ_CHECK(fuzz_support::ContentOf(dest) == expected, "the unpacked content differs");
    } else {
        FUZZ_CHECK(rc == kCodecDataError, "a damaged container gives %d instead of -3", rc);
    }

    // The file operations over the same container, in a folder of their own.
    const std::string folder = Folder();
    const std::string packed = folder + "/packed.enc";
    const std::string target = folder + "/target.dat";
    const std::string previous = "the installed content";
    fuzz_support::WriteBytes(packed, container);
    fuzz_support::WriteBytes(target, previous);
    const std::vector<std::string> names{"packed.enc", "target.dat"};

    FUZZ_CHECK(UnpackFile(packed, target) == expectOk, "UnpackFile disagrees with zlib");
    FUZZ_CHECK(fuzz_support::ReadBytes(target) == (expectOk ? expected : previous),
               "UnpackFile left the wrong content");
    FUZZ_CHECK(Names(folder) == names, "UnpackFile left a file beside its target");

    if (expectOk) {
        // A digest that does not match keeps the installed content; the right one installs it.
        fuzz_support::WriteBytes(target, previous);
        const std::string digest = MD5Bytes(expected);
        std::string wrong = digest;
        wrong[0] = wrong[0] == '0' ? '1' : '0';
        FUZZ_CHECK(!UnpackFileChecked(packed, target, wrong), "a wrong digest was accepted");
        FUZZ_CHECK(fuzz_support::ReadBytes(target) == previous, "a refused unpack changed it");
        FUZZ_CHECK(UnpackFileChecked(packed, target, digest), "the right digest was refused");
        FUZZ_CHECK(fuzz_support::ReadBytes(target) == expected, "the checked unpack differs");
        FUZZ_CHECK(Names(folder) == names, "UnpackFileChecked left a file beside its target");
    }
    return 0;
}
