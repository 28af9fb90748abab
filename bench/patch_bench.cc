// Applies or writes binary patches, for timing beside standard tools:
//   patch_bench apply OLD PATCH OUT    rebuilds OUT from OLD and PATCH
//   patch_bench encode OLD NEW PATCH   writes the patch that turns OLD into NEW
#include <cstdio>
#include <cstring>

#include "patch/apply.h"
#include "patch/encoder.h"

int main(int argc, char** argv) {
    const bool apply = argc == 5 && std::strcmp(argv[1], "apply") == 0;
    const bool encode = argc == 5 && std::strcmp(argv[1], "encode") == 0;
    if (!apply && !encode) {
        std::fprintf(stderr, "usage: patch_bench apply OLD PATCH OUT | encode OLD NEW PATCH\n");
        return 2;
    }
    const bool ok =
        apply ? ApplyPatchFile(argv[2], argv[3], argv[4]) : EncodePatch(argv[2], argv[3], argv[4]);
    if (!ok) {
        std::fprintf(stderr, "patch_bench: %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
