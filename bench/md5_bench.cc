// Prints the MD5 digest of a file the way the launcher computes it, for timing beside md5sum:
//   md5_bench FILE
#include <cstdio>

#include "common/md5.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: md5_bench FILE\n");
        return 2;
    }
    const std::string digest = MD5File(argv[1]);
    if (digest.empty()) {
        std::fprintf(stderr, "md5_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", digest.c_str());
    return 0;
}
