// Times CUpdater::CheckFileList as a session runs it over a large installation: from the
// installation folder, reading update\filelist.ini, with one log line per file.
//   check_bench make DIR COUNT   writes COUNT files of 1 to 64 KiB under DIR and DIR/update/
//                                filelist.ini listing them with their times and digests, and
//                                DIR/files.txt, their paths (NUL-separated) for md5sum
//   check_bench run DIR match    every listed time matches the file's: no file is read
//   check_bench run DIR digest   every file's time is first moved off its listed minute (not
//                                timed), so that every file is digested (and gets its time back)
// `run` prints the entry count, the files found equal by time and by digest, and the seconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "kestrel/updater/updater.h"

namespace {

// A listed time on a whole minute (November 2023), and one five minutes later.
constexpr uint64_t kListedTime = 133445311800000000ULL;
constexpr uint64_t kOtherTime = kListedTime + 5ULL * 60 * 10000000;

std::string Name(long i) {
    char name[64];
    std::snprintf(name, sizeof name, "data\\%03ld\\file%05ld.dat", i % 200, i);
    return name;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    platform::File file = platform::File::Create(path);
    return file.IsOpen() && file.WriteAll(bytes.data(), bytes.size()) && file.Close();
}

int Make(const std::string& dir, long count) {
    if (chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "check_bench: cannot enter %s\n", dir.c_str());
        return 1;
    }
    CreateFolderPath("update");
    CreateFolderPath("logs");
    std::mt19937_64 rng(17);
    std::string list = "[ServerConfig]\r\nVersionName=1.0\r\nUpdateFolder=update/\r\n";
    std::string paths;
    const std::string listed = FormatFileTimeText(kListedTime);
    for (long i = 0; i < count; ++i) {
        const std::string name = Name(i);
        // Game data of every kind: half random bytes, half a repeating table.
        std::string bytes(1024 + rng() % (63 * 1024), '\0');
        for (size_t k = 0; k < bytes.size(); k += 8) {
            const uint64_t word = k < bytes.size() / 2 ? rng() : 0x0a3b2c1d4e5f6071ULL + k % 64;
            std::memcpy(bytes.data() + k, &word, std::min<size_t>(8, bytes.size() - k));
        }
        if (i < 200) {
            CreateFolderPath(name.substr(0, name.rfind('\\')));
        }
        if (!WriteBytes(platform::NativePath(name), bytes) || !SetFileTimeText(listed, name)) {
            std::fprintf(stderr, "check_bench: cannot write %s\n", name.c_str());
            return 1;
        }
        list += "[" + name + "]\r\nMethod=" + (i % 3 == 0 ? "Patch" : "Update") +
                "\r\nDateTime=" + listed + "\r\nCheckSum=" + MD5Bytes(bytes) + "\r\n";
        paths += platform::NativePath(name);
        paths += '\0';
    }
    return WriteBytes("update/filelist.ini", list) && WriteBytes("files.txt", paths) ? 0 : 1;
}

int Run(const std::string& dir, bool digest) {
    if (chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "check_bench: cannot enter %s\n", dir.c_str());
        return 1;
    }
    long count = 0;
    for (; platform::Exists(platform::NativePath(Name(count))); ++count) {
        if (digest && !SetFileTimeText(FormatFileTimeText(kOtherTime), Name(count))) {
            std::fprintf(stderr, "check_bench: cannot set the time of %s\n", Name(count).c_str());
            return 1;
        }
    }
    // The log lines of this run tell how each file was found equal.
    RemoveFolderTree("logs");
    CreateFolderPath("logs");
    CUpdater updater(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = updater.CheckFileList();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || !updater.UpdateList().empty() || !updater.PatchList().empty()) {
        std::fprintf(stderr, "check_bench: the check failed or found files to fetch\n");
        return 1;
    }
    long byTime = 0;
    long byDigest = 0;
    std::vector<std::string> logs;
    (void)platform::ListDirectory("logs", logs);
    for (const std::string& log : logs) {
        std::string text;
        std::FILE* f = std::fopen(("logs/" + log).c_str(), "rb");
        char block[65536];
        for (size_t n; f != nullptr && (n = std::fread(block, 1, sizeof block, f)) > 0;) {
            text.append(block, n);
        }
        if (f != nullptr) {
            std::fclose(f);
        }
        for (size_t at = 0; (at = text.find("] => Same ", at)) != std::string::npos; ++at) {
            byTime += text.compare(at + 10, 4, "time") == 0;
            byDigest += text.compare(at + 10, 4, "file") == 0;
        }
    }
    std::printf("%ld %ld %ld %.3f\n", count, byTime, byDigest, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
        return Make(argv[2], std::atol(argv[3]));
    }
    if (argc == 4 && std::strcmp(argv[1], "run") == 0 &&
        (std::strcmp(argv[3], "match") == 0 || std::strcmp(argv[3], "digest") == 0)) {
        return Run(argv[2], std::strcmp(argv[3], "digest") == 0);
    }
    std::fprintf(stderr, "usage: check_bench make DIR COUNT | check_bench run DIR match|digest\n");
    return 2;
}
