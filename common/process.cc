/*
 * Starts other programs and ends running copies of the downloader. RunProgram and RunProcess each
 * build an argv and hand it to Start. Start sends files beginning with "MZ" through the
 * compatibility runner kept in g_compatRunner, spawns the process, and then either waits for it or
 * leaves it to be reaped in the background. SplitCommandLine makes the argv for RunProcess, and
 * g_runnerMutex guards the runner setting, which each start reads once.
 */
#include "common/process.h"

#include <mutex>

#include "common/log.h"
#include "common/platform/fs.h"
#include "common/platform/process.h"
#include "common/server_names.h"
#include "common/text.h"

namespace {

std::mutex g_runnerMutex;
// Empty means Windows programs are started directly.
std::string g_compatRunner;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsWindowsProgram(const std::string& path) {
    platform::File file = platform::File::OpenRead(path);
    char head[2] = {};
    // An unreadable file or one shorter than two bytes is not taken for a Windows program.
    return file.IsOpen() && file.Read(head, sizeof head) == 2 && head[0] == 'M' && head[1] == 'Z';
}

// Starts the program file `program` (found already) with `argv` (argv[0] as the caller names it).
int Start(const std::string& program, std::vector<std::string> argv, const RunOptions& options) {
    std::string file = program;
    if (IsWindowsProgram(program)) {
        const std::string runner = GetCompatRunner();
        if (!runner.empty()) {
            // The runner is spawned instead; argv becomes the runner's name as set, then the found
            // program path, then the original arguments, e.g. {"game", "-x"} becomes {runner,
            // "/opt/game", "-x"}.
            file = platform::FindProgram(platform::NativePath(runner), false);
            if (file.empty()) {
                // A runner that cannot be found gives 0, with no fallback to a direct start.
                return 0;
            }
            argv[0] = program;
            argv.insert(argv.begin(), runner);
        }
    }
    platform::SpawnOptions spawnOptions;
    spawnOptions.newSession = options.newSession;
    const int pid = platform::SpawnProcess(file, argv, spawnOptions);
    if (pid == 0) {
        return 0;
    }
    if (options.wait) {
        (void)platform::WaitProcess(pid);  // it has ended either way
    } else {
        platform::ReapInBackground(pid);
    }
    // The pid is returned even after waiting, so callers can tell a started process from a
    // failure.
    return pid;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    const size_t n = commandLine.size();
    size_t i = 0;
    if (n == 0) {
        return args;
    }
    // The program: up to the closing quote, or up to the first blank; backslashes as they are.
    std::string program;
    // A quoted program name ends at the next quote, e.g. "\"C:\\a b\\p.exe\" x" gives "C:\\a
    // b\\p.exe"; an unclosed quote takes the rest of the line.
    if (commandLine[0] == '"') {
        for (i = 1; i < n && commandLine[i] != '"'; ++i) {
            program += commandLine[i];
        }
        if (i < n) {
            ++i;  // the closing quote
        }
    } else {
        for (; i < n && !IsBlank(commandLine[i]); ++i) {
            program += commandLine[i];
        }
    }
    args.push_back(std::move(program));
    while (i < n && IsBlank(commandLine[i])) {
        ++i;
    }
    // A line holding only the program (plus trailing blanks) yields a single element.
    if (i == n) {
        return args;
    }

    // The arguments. `quotes` counts quotes as the classic parser does: 1 inside a quoted part;
    // every third quote of a run inside a quoted part is a literal quote.
    std::string current;
    int quotes = 0;
    size_t backslashes = 0;
    while (i < n) {
        const char c = commandLine[i];
        if (IsBlank(c) && quotes == 0) {
            args.push_back(std::move(current));
            current.clear();
            while (i < n && IsBlank(commandLine[i])) {
                ++i;
            }
            backslashes = 0;
            // Trailing blanks end the list without adding an empty argument.
            if (i == n) {
                return args;
            }
        } else if (c == '\\') {
            current += c;
            ++backslashes;
            ++i;
        } else if (c == '"') {
            if (backslashes % 2 == 0) {
                // 2n backslashes: n of them stay, and the quote opens or closes.
                current.resize(current.size() - backslashes / 2);
                ++quotes;
            } else {
                // 2n+1 backslashes: n of them stay, and the quote is literal.
                current.resize(current.size() - backslashes / 2 - 1);
                current += '"';
            }
            ++i;
            backslashes = 0;
            // Trace of "\"x\"\"y\"": the first quote sets quotes to 1; the second makes 2, the
            // third makes 3, which adds a literal quote and resets to 0; the result is x"y.
            while (i < n && commandLine[i] == '"') {
                if (++quotes == 3) {
                    current += '"';
                    quotes = 0;
                }
                ++i;
            }
            // A run that ends on the second quote closed the quoted part.
            if (quotes == 2) {
                quotes = 0;
            }
        } else {
            current += c;
            backslashes = 0;
            ++i;
        }
    }
    args.push_back(std::move(current));
    return args;
}

void SetCompatRunner(const std::string& runner) {
    std::lock_guard<std::mutex> lock(g_runnerMutex);
    g_compatRunner = runner;
}

std::string GetCompatRunner() {
    std::lock_guard<std::mutex> lock(g_runnerMutex);
    return g_compatRunner;
}

int RunProgram(const std::string& path, const std::vector<std::string>& arguments,
               const RunOptions& options) {
    const std::string native = platform::NativePath(path);
    if (native.empty()) {
        return 0;
    }
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(native);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Start(native, std::move(argv), options);
}

int RunProcess(const std::string& commandLine, bool wait) {
    std::vector<std::string> argv = SplitCommandLine(commandLine);
    if (argv.empty() || argv[0].empty()) {
        return 0;
    }
    const std::string program = platform::FindProgram(platform::NativePath(argv[0]), true);
    if (program.empty()) {
        return 0;
    }
    // argv[0] keeps the name as written, in native form; the searched-out path is used only as the
    // file to spawn.
    argv[0] = platform::NativePath(argv[0]);
    RunOptions options;
    options.wait = wait;
    return Start(program, std::move(argv), options);
}

bool KillDownloaderProcesses(const std::string& program) {
    const std::string ours = platform::ProcessPathOf(program);
    std::vector<platform::RunningProcess> processes;
    // An unresolvable program path or an unreadable process list gives false before anything is
    // ended.
    if (ours.empty() || !platform::ListProcesses(processes)) {
        return false;
    }
    for (const platform::RunningProcess& process : processes) {
        if (!EqualsIgnoringCase(process.name, kDownloaderProgram)) {
            continue;
        }
        if (process.path.empty()) {
            WriteLog("End Quillon [process " + std::to_string(process.pid) +
                     "] => Skipped: the path of its program cannot be read");
            continue;
        }
        // Comparing full program paths keeps other installations' downloaders running.
        if (!platform::SameProcessPath(process.path, ours)) {
            continue;  // another installation's downloader
        }
        platform::ProcessHandle handle = platform::ProcessHandle::Open(process.pid);
        // A process that has gone, or whose id now belongs to another program, is passed over.
        if (!handle.IsOpen() || !platform::SameProcessPath(handle.Path(), ours)) {
            continue;
        }
        switch (handle.Kill()) {
            case platform::ProcessHandle::KillResult::kRefused:
                // Refusal stops the loop at once, leaving later copies running.
                return false;
            case platform::ProcessHandle::KillResult::kGone:
                break;
            case platform::ProcessHandle::KillResult::kKilled:
                (void)handle.WaitEnded();
                break;
        }
    }
    return true;
}
