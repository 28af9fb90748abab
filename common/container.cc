#include "common/container.h"

#if KESTREL_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif
#include <zlib.h>
#include <atomic>
#include <functional>
#include <memory>

#include "common/disk_reserve.h"
#include "common/md5.h"
#include "common/text.h"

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

// Puts the written file in place, or leaves it pending beside its target.
bool Finish(platform::ReplacementFile& dest, bool pending) {
    return pending ? dest.CommitPending() : dest.Commit();
}

int InflateToSink(platform::File& source,
                  const std::function<bool(const unsigned char*, size_t)>& sink);
int Deflate(platform::File& source, platform::File& dest, IStatusCallback* observer);

// Inflates into `dest` until the content passes `limit` bytes, which counts as damaged data.
int InflateWithin(platform::File& dest, platform::File& source, uint64_t limit) {
    uint64_t written = 0;
    bool tooLarge = false;
    const int rc = InflateToSink(source, [&](const unsigned char* data, size_t size) {
        written += size;
        if (written > limit) {
            tooLarge = true;
            return false;
        }
        return WriteKeepingReserve(dest, data, size);
    });
    return tooLarge ? kCodecDataError : rc;
}

bool ConvertFile(const std::string& sourcePath, const std::string& destPath, bool inflate,
                 bool pending = false, uint64_t limit = UINT64_MAX,
                 IStatusCallback* observer = nullptr) {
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
    const int rc = inflate ? InflateWithin(dest.file(), source, limit)
                           : Deflate(source, dest.file(), observer);
    return rc == kCodecOk && Finish(dest, pending);
}

}  // namespace

namespace {

#if KESTREL_WITH_ISAL

// True when the two bytes open a zlib stream that zlib itself would go on with for a 32 KiB
// window: a valid check value, method 8, a window of at most 32 KiB and no preset dictionary.
bool IsUsableZlibHeader(unsigned char cmf, unsigned char flg) {
    return ((cmf << 8) | flg) % 31 == 0 && (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 &&
           (flg & 0x20) == 0;
}

// Inflates the stream read from `source`, handing every produced block to `sink` (false: a
// write failed). The deflate data is decoded by ISA-L (several times faster than zlib here); the
// header is checked first by zlib's own rules, so both accept exactly the same containers.
int InflateToSink(platform::File& source,
                  const std::function<bool(const unsigned char*, size_t)>& sink) {
    auto buffers = std::make_unique<Buffers>();
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;  // parses the header and verifies the Adler-32 trailer

    unsigned char header[2];
    size_t headerSeen = 0;
    bool endOfFile = false;
    bool outputFull = false;  // the last call filled the block: the inflater may hold more
    for (;;) {
        if (state->avail_in == 0 && !outputFull && !endOfFile &&
            state->block_state != ISAL_BLOCK_FINISH) {
            const std::ptrdiff_t n = source.Read(buffers->in, kBlockSize);
            if (n < 0) {
                return kCodecIoError;
            }
            endOfFile = n == 0;
            for (std::ptrdiff_t i = 0; i < n && headerSeen < 2; ++i) {
                header[headerSeen++] = buffers->in[i];
            }
            if (headerSeen == 2 && !IsUsableZlibHeader(header[0], header[1])) {
                return kCodecDataError;
            }
            state->next_in = buffers->in;
            state->avail_in = static_cast<uint32_t>(n);
        }
        const uint32_t inBefore = state->avail_in;
        state->next_out = buffers->out;
        state->avail_out = kBlockSize;
        const int rc = isal_inflate(state.get());
        if (rc != ISAL_DECOMP_OK) {
            return kCodecDataError;  // a bad block, symbol, look-back, wrapper or checksum
        }
        const size_t produced = kBlockSize - state->avail_out;
        if (produced > 0 && !sink(buffers->out, produced)) {
            return kCodecIoError;
        }
        outputFull = produced == kBlockSize;
        if (state->block_state == ISAL_BLOCK_FINISH && !outputFull) {
            return kCodecOk;  // bytes after the end of the stream are left alone
        }
        if (endOfFile && !outputFull) {
            return kCodecDataError;  // the file ended before the stream did
        }
        if (produced == 0 && state->avail_in != 0 && state->avail_in == inBefore) {
            return kCodecDataError;  // no progress on input it holds: never loop on it
        }
    }
}

#else

// Inflates the stream read from `source`, handing every produced block to `sink` (false: a
// write failed). zlib decodes it where the fast inflate library is not built in.
int InflateToSink(platform::File& source,
                  const std::function<bool(const unsigned char*, size_t)>& sink) {
    auto buffers = std::make_unique<Buffers>();
    z_stream stream{};
    int rc = inflateInit(&stream);  // a zlib wrapper with its Adler-32 trailer
    if (rc != Z_OK) {
        return MapZlibError(rc);
    }
    int result = kCodecOk;
    for (;;) {
        if (stream.avail_in == 0) {
            const std::ptrdiff_t n = source.Read(buffers->in, kBlockSize);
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
        }
        stream.next_out = buffers->out;
        stream.avail_out = kBlockSize;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            result = rc == Z_MEM_ERROR ? kCodecMemoryError : kCodecDataError;
            break;
        }
        const size_t produced = kBlockSize - stream.avail_out;
        if (produced > 0 && !sink(buffers->out, produced)) {
            result = kCodecIoError;
            break;
        }
        if (rc == Z_STREAM_END) {
            break;  // bytes after the end of the stream are left alone
        }
    }
    inflateEnd(&stream);
    return result;
}

#endif

// Deflates as DeflateStream does, telling `observer` the bytes read after every block; its false
// ends the stream as a failed read would.
int Deflate(platform::File& source, platform::File& dest, IStatusCallback* observer) {
    auto buffers = std::make_unique<Buffers>();
    z_stream stream{};
    int rc = deflateInit2(&stream, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        return MapZlibError(rc);
    }
    uint64_t total = 0;
    if (observer != nullptr && !source.Size(total)) {
        deflateEnd(&stream);
        return kCodecIoError;
    }
    int result = kCodecOk;
    uint64_t done = 0;
    for (;;) {
        const std::ptrdiff_t n = source.Read(buffers->in, kBlockSize);
        done += n > 0 ? static_cast<uint64_t>(n) : 0;
        if (n < 0 || (observer != nullptr && n > 0 && !observer->OnProgress(done, total))) {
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

}  // namespace

int InflateStream(platform::File& dest, platform::File& source) {
    return InflateWithin(dest, source, UINT64_MAX);
}

int DeflateStream(platform::File& source, platform::File& dest) {
    return Deflate(source, dest, nullptr);
}

bool UnpackFile(const std::string& sourcePath, const std::string& destPath) {
    return ConvertFile(sourcePath, destPath, true);
}

bool UnpackFileWithin(const std::string& sourcePath, const std::string& destPath,
                      uint64_t maxSize) {
    return ConvertFile(sourcePath, destPath, true, false, maxSize);
}

bool PackFile(const std::string& sourcePath, const std::string& destPath) {
    return ConvertFile(sourcePath, destPath, false);
}

bool PackFile(const std::string& sourcePath, const std::string& destPath,
              IStatusCallback* observer) {
    return ConvertFile(sourcePath, destPath, false, false, UINT64_MAX, observer);
}

namespace {

bool UnpackChecked(const std::string& sourcePath, const std::string& destPath,
                   const std::string& expectedMd5, bool pending,
                   const std::atomic<bool>* cancelled = nullptr) {
    if (expectedMd5.empty() && cancelled == nullptr) {
        return ConvertFile(sourcePath, destPath, true, pending);
    }
    platform::File source = platform::File::OpenRead(sourcePath);
    if (!source.IsOpen()) {
        return false;
    }
    // Content left pending replaces its destination later, by a move that does not care whether
    // the old file is read-only; anything else writes over the destination now.
    const platform::FileStatus old = platform::Stat(destPath);
    if (old.exists && ((old.readOnly && !pending) || old.isDirectory)) {
        return false;
    }
    platform::ReplacementFile dest(destPath);
    if (!dest.IsOpen()) {
        return false;
    }
    Md5 digest;
    const int rc = InflateToSink(source, [&](const unsigned char* data, size_t size) {
        if (cancelled != nullptr && cancelled->load()) {
            return false;
        }
        digest.Update(data, size);
        return WriteKeepingReserve(dest.file(), data, size);
    });
    if (rc != kCodecOk) {
        return false;
    }
    return (expectedMd5.empty() || EqualsIgnoringCase(Md5::ToHex(digest.Finish()), expectedMd5)) &&
           Finish(dest, pending);
}

}  // namespace

bool UnpackFileChecked(const std::string& sourcePath, const std::string& destPath,
                       const std::string& expectedMd5) {
    return UnpackChecked(sourcePath, destPath, expectedMd5, false);
}

bool UnpackFilePending(const std::string& sourcePath, const std::string& destPath,
                       const std::string& expectedMd5, const std::atomic<bool>* cancelled) {
    return UnpackChecked(sourcePath, destPath, expectedMd5, true, cancelled);
}
