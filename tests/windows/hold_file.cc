// Holds a file open as a virus scanner or an indexer may for a moment: others may read it, but
// not write, rename or delete it.
//   hold_file PATH READY RELEASE SECONDS
// opens PATH, creates READY once it holds it, waits until RELEASE exists ("-": at once), holds the
// file SECONDS more and lets go. Exit status 2 when PATH cannot be opened.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return 1;
    }
    HANDLE held =
        CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 2;
    }
    HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) {
        CloseHandle(ready);
    }
    if (std::string(argv[3]) != "-") {
        // Two minutes at most, so that a test that never releases it leaves no process behind.
        for (int i = 0; i < 2400 && !Exists(argv[3]); ++i) {
            Sleep(50);
        }
    }
    Sleep(static_cast<DWORD>(std::atoi(argv[4])) * 1000);
    CloseHandle(held);
    return 0;
}
