#include "common/container.h"

#include <cctype>
#include <functional>
#include <memory>
#include <zlib.h>

#include "common/md5.h"

namespace {

constexpr size_t kBlockSize = 65536;

struct Buffers {
    unsigned char in[kBlockSize];
    unsigned char out[kBlockSize];
};

int MapZlibError(int code) {
    switch (code) {
        case Z_DATA_ERROR:
        case Z_NEED_DICT:
            return kCodecDataError;
        case Z_MEM_ERROR:
            return kCodecMemoryError;
        default:
            return code;
    }
}


bool ConvertFile(const std::string& sourcePath, const std::string& destPath, bool inflate) {
    platform::File source = platform::File::OpenRead(sourcePath);
    if (!source.IsOpen()) {
        return false;
    }
    const platform::FileStatus old = platform::Stat(destPath);
    if (old.exists && (old.readOnly || old.isDirectory)) {
        return false;  // as a read-only file cannot be opened for writing
    }
    platform::ReplacementFile dest(destPath);
    if (!dest.IsOpen()) {
        return false;
    }
    const int rc = inflate ? InflateStream(dest.file(), source) : DeflateStream(source, dest.file());
    return rc == kCodecOk && dest.Commit();
}

}  // namespace

namespace {

// Inflates the stream read from `source`, handing every produced block to `sink` (false: a
// write failed).
int InflateToSink(platform::File& source,
                  const std::function<bool(const unsigned char*, size_t)>& sink) {
    auto buffers = std::make_unique<Buffers>();
    z_stream stream{};
    int rc = inflateInit2(&stream, 15);
    if (rc != Z_OK) {
        return MapZlibError(rc);
    }
    int result = kCodecOk;
    bool ended = false;
    while (!ended) {
        const ssize_t n = source.Read(buffers->in, kBlockSize);
        if (n < 0) {
            result = kCodecIoError;
            break;
        }
        if (n == 0) {
            result = kCodecDataError;  // the file ended before the stream did
            break;
        }
        stream.next_in = buffers->in;
        stream.avail_in = static_cast<uInt>(n);
        do {
            stream.next_out = buffers->out;
            stream.avail_out = kBlockSize;
            rc = inflate(&stream, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR ||
                rc == Z_STREAM_ERROR) {
                result = MapZlibError(rc == Z_STREAM_ERROR ? Z_DATA_ERROR : rc);
                ended = true;
                break;
            }
            const size_t produced = kBlockSize - stream.avail_out;
            if (produced > 0 && !sink(buffers->out, produced)) {
                result = kCodecIoError;
                ended = true;
                break;
            }
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
        } while (stream.avail_out == 0);
    }
    inflateEnd(&stream);
    return result;
}

}  // namespace

int InflateStream(platform::File& dest, platform::File& source) {
    return InflateToSink(source, [&](const unsigned char* data, size_t size) {
        return dest.WriteAll(data, size);
    });
}

int DeflateStream(platform::File& source, platform::File& dest) {
    auto buffers = std::make_unique<Buffers>();
    z_stream stream{};
    int rc = deflateInit2(&stream, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        return MapZlibError(rc);
    }
    int result = kCodecOk;
    for (;;) {
        const ssize_t n = source.Read(buffers->in, kBlockSize);
        if (n < 0) {
            result = kCodecIoError;
            break;
        }
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = buffers->in;
        stream.avail_in = static_cast<uInt>(n);
        bool failed = false;
        do {
            stream.next_out = buffers->out;
            stream.avail_out = kBlockSize;
            rc = deflate(&stream, flush);
            if (rc == Z_STREAM_ERROR) {
                result = rc;
                failed = true;
                break;
            }
            const size_t produced = kBlockSize - stream.avail_out;
            if (produced > 0 && !dest.WriteAll(buffers->out, produced)) {
                result = kCodecIoError;
                failed = true;
                break;
            }
        } while (stream.avail_out == 0);
        if (failed || n == 0) {
            break;
        }
    }
    deflateEnd(&stream);
    return result;
}

bool UnpackFile(const std::string& sourcePath, const std::string& destPath) {
    return ConvertFile(sourcePath, destPath, true);
}

bool PackFile(const std::string& sourcePath, const std::string& destPath) {
    return ConvertFile(sourcePath, destPath, false);
}

bool UnpackFileChecked(const std::string& sourcePath, const std::string& destPath,
                       const std::string& expectedMd5) {
    if (expectedMd5.empty()) {
        return UnpackFile(sourcePath, destPath);
    }
    platform::File source = platform::File::OpenRead(sourcePath);
    if (!source.IsOpen()) {
        return false;
    }
    const platform::FileStatus old = platform::Stat(destPath);
    if (old.exists && (old.readOnly || old.isDirectory)) {
        return false;
    }
    platform::ReplacementFile dest(destPath);
    if (!dest.IsOpen()) {
        return false;
    }
    Md5 digest;
    const int rc = InflateToSink(source, [&](const unsigned char* data, size_t size) {
        digest.Update(data, size);
        return dest.file().WriteAll(data, size);
    });
    if (rc != kCodecOk) {
        return false;
    }
    std::string expected = expectedMd5;
    for (char& c : expected) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return Md5::ToHex(digest.Finish()) == expected && dest.Commit();
}
