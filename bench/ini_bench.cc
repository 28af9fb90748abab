// Times the profile-file reader the way the launcher walks a file list: all section names, then
// one key of every section, one call per key.
//   ini_bench make FILE SECTIONS   writes a file list of that many file entries
//   ini_bench read FILE            reads it and prints the times
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/ini.h"

namespace {

// Fills 32 characters, each from the low four bits of one draw, so the text has the length of an
// MD5 digest in hex, the length Read counts as a found key.
std::string Hex(std::mt19937_64& rng) {
    static const char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (char& c : out) {
        c = digits[rng() & 15];
    }
    return out;
}

// The fixed seed makes the same SECTIONS count write the same file every time, so timings of
// separate runs compare like with like.
int Make(const char* path, long sections) {
    std::mt19937_64 rng(7);
    std::ofstream out(path, std::ios::binary);
    out << "[ServerConfig]\r\nVersionName=2.1.0\r\nUpdateFolder=files/\r\nTDD=\r\n";
    for (long i = 0; i < sections; ++i) {
        out << "[data\\folder" << i % 97 << "\\entry" << i << ".dat]\r\n"
            << "Method=" << (i % 3 == 0 ? "Patch" : "Update") << "\r\n"
            << "DateTime=30712345:" << rng() % 4000000000u << "\r\n"
            << "CheckSum=" << Hex(rng) << "\r\n";
        // Every third entry (i % 3 == 0) is a Patch entry and gets two extra keys, so sections
        // differ in size as a real file list's do.
        if (i % 3 == 0) {
            out << Hex(rng) << "=patch/2.0.9/\r\n" << Hex(rng) << "=patch/2.0.8/\r\n";
        }
    }
    // The stream's state covers both a failed open and a failed write.
    return out ? 0 : 1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Times two phases apart: one call for all section names, then one ReadIniString call per section,
// each given the path again. It prints the section count, both phase times and the total.
int Read(const char* path) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> sections;
    if (!ReadIniSections(path, sections)) {
        std::fprintf(stderr, "ini_bench: no sections in %s\n", path);
        return 1;
    }
    const double namesTime = Seconds(start);
    const auto keysStart = std::chrono::steady_clock::now();
    size_t found = 0;
    std::string value;
    // Starts at 1 to pass over [ServerConfig], which Make writes first and which has no CheckSum.
    for (size_t i = 1; i < sections.size(); ++i) {
        ReadIniString("CheckSum", path, sections[i], value);
        found += value.size() == 32;
    }
    const double keysTime = Seconds(keysStart);
    // For a file made with 1000 entries, the reader should list 1001 sections, so 1000 found plus
    // one must equal that count.
    if (found + 1 != sections.size()) {
        std::fprintf(stderr, "ini_bench: %zu of %zu keys found\n", found, sections.size() - 1);
        return 1;
    }
    std::printf("%zu %.4f %.4f %.4f\n", sections.size(), namesTime, keysTime, Seconds(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
        return Make(argv[2], std::atol(argv[3]));
    }
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
        return Read(argv[2]);
    }
    std::fprintf(stderr, "usage: ini_bench make FILE SECTIONS | ini_bench read FILE\n");
    return 2;
}
