// A stand-in program for process tests. It records what it was started with into the file named
// by ARG_RECORDER_OUT ("%p" in it becomes its process id), each record as
// "<tag> <length>\n<bytes>\n":
//   exe    its executable          cwd  its current folder
//   arg    each argument after argv[0], in order
//   env:N  the variable N, for every N listed in ARG_RECORDER_ENV (comma-separated), if set
//   fd     each open descriptor above 2
// The file appears whole (written under another name, then renamed). Before writing it waits
// ARG_RECORDER_DELAY_MS milliseconds; with ARG_RECORDER_HANG=1 it then runs until it is killed.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

void Record(std::ostringstream& out, const std::string& tag, const std::string& value) {
    out << tag << ' ' << value.size() << '\n' << value << '\n';
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    std::string outPath = Env("ARG_RECORDER_OUT");
    if (outPath.empty()) {
        std::fprintf(stderr, "arg_recorder: ARG_RECORDER_OUT is not set\n");
        return 3;
    }
    if (const size_t at = outPath.find("%p"); at != std::string::npos) {
        outPath.replace(at, 2, std::to_string(getpid()));
    }

    std::ostringstream out;
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    Record(out, "exe", n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "");
    Record(out, "cwd", getcwd(buffer, sizeof buffer) != nullptr ? buffer : "");
    for (int i = 1; i < argc; ++i) {
        Record(out, "arg", argv[i]);
    }
    std::stringstream names(Env("ARG_RECORDER_ENV"));
    for (std::string name; std::getline(names, name, ',');) {
        if (const char* value = std::getenv(name.c_str())) {
            Record(out, "env:" + name, value);
        }
    }
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const struct dirent* entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) {
                Record(out, "fd", entry->d_name);
            }
        }
        closedir(dir);
    }

    const int delay = std::atoi(Env("ARG_RECORDER_DELAY_MS").c_str());
    if (delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    const std::string temp = outPath + ".part";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) {
            return 4;
        }
    }
    if (std::rename(temp.c_str(), outPath.c_str()) != 0) {
        return 4;
    }
    if (Env("ARG_RECORDER_HANG") == "1") {
        for (;;) {
            pause();
        }
    }
    return 0;
}
