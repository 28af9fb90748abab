// A named lock that tells whether another copy of a program already runs for this user.
#pragma once

#include <string>

namespace platform {

class NamedMutex {
public:
    // Takes the lock `name` (a lock file in the user's runtime folder).
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True when another process holds the lock: another copy runs.
    bool AlreadyExists() const { return m_alreadyExists; }
    // False when the lock could not be made at all; the program then runs unprotected.
    bool Created() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    bool m_alreadyExists = false;
};

// The full path of the running program.
std::string ExecutablePath();

// Makes the running program's folder the current folder. False when it cannot be entered.
[[nodiscard]] bool EnterProgramFolder();

}  // namespace platform
