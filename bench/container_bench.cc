// Packs or unpacks one file with the container codec, for timing beside standard tools:
//   container_bench pack IN OUT | container_bench unpack IN OUT
#include <cstdio>
#include <cstring>

#include "common/container.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "pack") != 0 && std::strcmp(argv[1], "unpack") != 0)) {
        std::fprintf(stderr, "usage: container_bench pack|unpack IN OUT\n");
        return 2;
    }
    const bool ok = std::strcmp(argv[1], "pack") == 0 ? PackFile(argv[2], argv[3])
                                                      : UnpackFile(argv[2], argv[3]);
    if (!ok) {
        std::fprintf(stderr, "container_bench: %s %s failed\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
