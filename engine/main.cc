// engine: the self-update helper. The launcher cannot overwrite its own program file while it
// runs, so it leaves the new files in its work folder, starts this helper in the installation
// folder and exits. The helper moves every new file over its namesake there, retrying while the
// old file is still in use, and then starts the first of them again.
//
//   engine <new file> [<new file> ...]
//
// Each argument is a new file's path as the launcher wrote it ("update\kestrel"); the file it
// replaces is the argument's base name in the current directory. Before each move attempt the
// helper pauses; a file that cannot be moved after 31 attempts is given up and the next one is
// still tried. Before the restart it waits, five seconds at most, until the launcher's
// single-instance lock is free: a program file can be replaced while it still runs, so the old
// launcher may not have ended yet, and a new one started meanwhile would find the lock held
// and quit. The helper prints nothing and keeps no log.
//
// Exit status:
//   0  every file was moved and the first one was started (with no arguments)
//   1  no arguments, a read-only target that could not be made writable (nothing more is done),
//      a file given up, or the restart failed (files already moved stay moved)
//
// Environment:
//   KESTREL_ENGINE_WAIT_MS  the pause before each move attempt in milliseconds, 0 to 1000
//                           (default and upper bound 1000); tests shorten it. Other values are
//                           ignored.

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/platform/fs.h"
#include "common/platform/instance.h"
#include "common/platform/spawn.h"

namespace {

constexpr int kMoveAttempts = 31;  // the first attempt and 30 retries
constexpr unsigned kPauseMilliseconds = 1000;
constexpr std::chrono::seconds kLauncherExitWait{5};
constexpr std::chrono::milliseconds kLockPoll{50};

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;

unsigned PauseMilliseconds() {
    const char* text = std::getenv("KESTREL_ENGINE_WAIT_MS");
    if (text == nullptr) {
        return kPauseMilliseconds;
    }
    unsigned value = 0;
    const char* end = text + std::strlen(text);
    const auto [next, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || next != end || next == text || value > kPauseMilliseconds) {
        return kPauseMilliseconds;
    }
    return value;
}

// True when the file starts with the signature of a program the system can run (ELF, "#!").
bool HasExecutableSignature(const std::string& path) {
    platform::File file = platform::File::OpenRead(path);
    unsigned char head[4] = {};
    size_t got = 0;
    while (file.IsOpen() && got < sizeof head) {
        const std::ptrdiff_t n = file.Read(head + got, sizeof head - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    constexpr unsigned char kElf[4] = {0x7f, 'E', 'L', 'F'};
    if (got == sizeof kElf && std::memcmp(head, kElf, sizeof kElf) == 0) {
        return true;
    }
    return got >= 2 && head[0] == '#' && head[1] == '!';
}

// Moves `source` over `target`, pausing before every attempt so that the launcher that started
// the helper has time to exit and let go of its files. False after the last attempt failed.
bool MoveIntoPlace(const std::string& source, const std::string& target, unsigned pause) {
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        const bool replacing = platform::Exists(target);
        if (platform::MoveReplace(source, target)) {
            // A replaced file kept the old file's permission bits; a file that is new to the
            // folder is made runnable when it is a program, like every program an update puts
            // in place. When that fails the file is still in place, and a restart of it fails
            // on its own.
            if (!replacing && HasExecutableSignature(target)) {
                (void)platform::MakeExecutable(target);
            }
            return true;
        }
    }
    return false;
}

// Waits until no launcher holds its single-instance lock, or the time is up: a launcher that
// hangs on exit must not keep the new one from being started.
void WaitForLauncherExit() {
    const auto deadline = std::chrono::steady_clock::now() + kLauncherExitWait;
    for (;;) {
        {
            const platform::NamedMutex probe(platform::kLauncherInstanceName);
            if (!probe.AlreadyExists()) {
                return;  // free (or no lock can be made here at all): the lock goes with probe
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return kExitFailed;
    }
    const unsigned pause = PauseMilliseconds();
    bool givenUp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string source = argv[i];
        const std::string target = BaseName(source);
        if (!ClearReadOnly(target)) {
            return kExitFailed;
        }
        if (!MoveIntoPlace(source, target, pause)) {
            givenUp = true;
        }
    }
    if (givenUp) {
        return kExitFailed;
    }
    // The first file is started from the current directory by its own path, never looked up
    // elsewhere, with nothing passed on.
    const std::string program = BaseName(argv[1]);
    WaitForLauncherExit();
    if (!platform::StartDetached(".\\" + program, {program})) {
        return kExitFailed;
    }
    return kExitDone;
}
