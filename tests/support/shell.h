// Runs a command line through the shell, for tests that drive command-line tools (ours and the
// standard ones) as a publisher types them.
#pragma once

#include <string>

namespace testing_support {

// Runs `command` with `input` (when not empty) on its standard input; `output` receives its
// standard output and standard error together. The exit status; -1 when it did not exit.
int RunShell(const std::string& command, std::string& output, const std::string& input = {});

// The path of a program found along PATH; empty when there is none.
std::string FindProgram(const std::string& name);

}  // namespace testing_support
