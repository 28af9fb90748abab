// A small Windows program for the Windows suite.
//   wine_guard NUMBER...          prints the sum of the numbers, its pointer size and the system's
//                                 Windows folder: output that only a program that ran can give
//   wine_guard write FILE ARG...  writes each ARG on a line of its own into FILE, as it got them
//   wine_guard sleep              waits for a minute (a process to find and end)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
        FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr) {
            return 2;
        }
        for (int i = 3; i < argc; ++i) {
            std::fprintf(out, "%s\n", argv[i]);
        }
        return std::fclose(out) == 0 ? 0 : 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "sleep") == 0) {
        Sleep(60000);
        return 0;
    }
    long sum = 0;
    for (int i = 1; i < argc; ++i) {
        sum += std::strtol(argv[i], nullptr, 10);
    }
    char folder[MAX_PATH + 1] = {};
    if (GetWindowsDirectoryA(folder, MAX_PATH) == 0) {
        return 1;
    }
    std::printf("guard: %ld from a %u-byte-pointer program in %s\n", sum,
                static_cast<unsigned>(sizeof(void*)), folder);
    return 0;
}
