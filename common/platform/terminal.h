// The terminal: whether output goes to one, and asking the person at it for a secret.
#pragma once

#include <string>

namespace platform {

// Shows `prompt` on the controlling terminal and reads one line from it without echoing it.
// False when there is no terminal (a program run by automation reads its secrets elsewhere).
bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret);

// True when the standard output is a terminal (not a file or a pipe).
bool StandardOutputIsTerminal();

}  // namespace platform
