/*
 * Runs command lines through /bin/sh for tests and finds programs along PATH. RunShell wraps the
 * command in a subshell that merges standard error into standard output, gives it any input
 * through a file in a scratch folder, reads the pipe to its end and turns the wait status into an
 * exit code. FindProgram walks the PATH folders in order and returns the first executable match.
 */
#include "tests/support/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/fixture.h"

namespace testing_support {

int RunShell(const std::string& command, std::string& output, const std::string& input) {
    // The scratch folder lives until the function returns, after pclose, so the input file is
    // still there while the command reads it.
    Sandbox scratch;
    // The parentheses make "2>&1" and the input redirection apply to every part of a compound
    // command such as "a; b" or "a | b".
    std::string line = "(" + command + ") 2>&1";
    if (!input.empty()) {
        WriteFile(scratch / "input", input);
        line += " < '" + scratch / "input" + "'";
    }
    FILE* pipe = popen(line.c_str(), "r");
    output.clear();
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    // fread returns 0 at the end of the output or on an error, and either ends the loop.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // A command ended by a signal gives -1, the same value as a popen failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // "<=" also visits an empty last field. For "/usr/bin:" the first pass tries "/usr/bin/name";
    // the second has start = end = 9, skips the empty field and sets start to 10, which ends the
    // loop.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace testing_support
