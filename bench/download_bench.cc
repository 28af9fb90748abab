// Downloads one URL with DownloadFile, for timing beside standard tools:
//   download_bench URL HOST OUT     (HOST may be "" for the URL's own host)
#include <cstdio>

#include "common/http.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: download_bench URL HOST OUT\n");
        return 2;
    }
    if (!DownloadFile(argv[3], argv[2], argv[1], nullptr)) {
        std::fprintf(stderr, "download_bench: %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
