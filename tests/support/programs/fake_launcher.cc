// A stand-in for a program that is restarted: it appends one record of its run to
// "launcher-record.txt" in its current folder and exits 0.
//
//   run
//   cwd <current folder>
//   argv0 <the name it was started under>
//   session own|inherited   (whether it leads a session of its own)
//   arg <argument>          (one line per further argument)
//   lock free|held          (only when FAKE_LAUNCHER_LOCK names a single-instance lock: whether
//                            it could be taken, as a launcher takes its own at start)
//   end
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "common/platform/instance.h"

int main(int argc, char** argv) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    std::ofstream out("launcher-record.txt", std::ios::app);
    out << "run\n"
        << "cwd " << cwd.string() << "\n"
        << "argv0 " << (argc > 0 ? argv[0] : "") << "\n";
    out << "session " << (getsid(0) == getpid() ? "own" : "inherited") << "\n";
    for (int i = 1; i < argc; ++i) {
        out << "arg " << argv[i] << "\n";
    }
    if (const char* lock = std::getenv("FAKE_LAUNCHER_LOCK"); lock != nullptr) {
        const platform::NamedMutex instance(lock);
        out << "lock " << (instance.AlreadyExists() ? "held" : "free") << "\n";
    }
    out << "end\n";
    return out ? 0 : 1;
}
