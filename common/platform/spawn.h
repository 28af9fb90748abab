// Starting a program that lives on by itself.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts the program at `path` (taken exactly as given, relative to the current directory when
// not absolute; never searched for along PATH, never through a shell) with the argument vector
// `arguments` (the first is the name the program sees itself started under). The program gets
// a session of its own and is not a child of the caller, so it outlives the caller and never
// waits for the caller to collect it. Current directory, environment and standard handles are
// inherited; nothing else is (every other descriptor is close-on-exec). True once the program
// is running; false when it could not be started (missing, not executable, out of resources).
[[nodiscard]] bool StartDetached(const std::string& path,
                                 const std::vector<std::string>& arguments);

}  // namespace platform
