// Packs or unpacks one file with the container codec, for timing beside standard tools; "smallest"
// packs as the publisher packs patches:
//   container_bench pack|smallest|unpack IN OUT
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/container.h"
#include "publisher/pack.h"

int main(int argc, char** argv) {
    const std::string_view verb = argc == 4 ? argv[1] : "";
    if (verb != "pack" && verb != "smallest" && verb != "unpack") {
        std::fprintf(stderr, "usage: container_bench pack|smallest|unpack IN OUT\n");
        return 2;
    }
    const bool ok = verb == "pack"       ? PackFile(argv[2], argv[3])
                    : verb == "smallest" ? PackSmallest(argv[2], argv[3])
                                         : UnpackFile(argv[2], argv[3]);
    if (!ok) {
        std::fprintf(stderr, "container_bench: %s %s failed\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
