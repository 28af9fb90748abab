// Starting other programs (the game client, the downloader, the external patcher, the self-update
// helper) and ending running copies of the downloader.
//
// Nothing here goes through a shell. A program file that starts with "MZ" is a Windows program:
// it is started through the compatibility runner when one is set.
#pragma once

#include <string>
#include <vector>

// Splits a command line into arguments by the classic Windows rules: blanks (space, tab) separate
// arguments outside double quotes; 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part; 2n+1 give n backslashes and a literal quote; backslashes before
// anything else are literal; inside a quoted part a doubled quote gives one literal quote and ends
// the part (of a run of quotes, every third is literal). The first argument (the program) ends at
// the first blank, or, when it starts with a quote, at the next quote, and takes backslashes
// literally.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The program that starts Windows programs ("MZ" files); empty starts them directly. The first
// argument of the runner is the Windows program's path, then its own arguments.
void SetCompatRunner(const std::string& runner);
std::string GetCompatRunner();

struct RunOptions {
    bool wait = false;        // wait without a time limit until the program has ended
    bool newSession = false;  // start it away from the caller's terminal (no console window)
};

// Starts the program file at `path` exactly (no search; backslashes map to the native separator)
// with these arguments (argv[0] is `path`). The environment and current folder are the caller's,
// no descriptor beyond 0-2 is passed on. Without waiting, the ended process is collected in the
// background. The process id, or 0 when it could not be started.
[[nodiscard]] int RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                             const RunOptions& options = {});

// Starts a command line: the first argument names the program, looked for in the current folder
// first (where the game client and the downloader lie), then along PATH; a name with a separator
// is a path. Waits until it ends when `wait` is set. The process id, or 0 when it could not be
// started.
int RunProcess(const std::string& commandLine, bool wait);

// Ends at once every running copy of the downloader program file at `program` (this
// installation's "quillon.exe"), and waits until each has ended. A copy is known by the full path
// of its program file as the system reports it, so the downloader of another installation or of
// another user runs on; a process of the downloader's name whose program path cannot be read is
// left running, with a log line. True when there was none or all ended; false when the process
// list cannot be read or ending one is refused (later ones are then left running).
[[nodiscard]] bool KillDownloaderProcesses(const std::string& program);
