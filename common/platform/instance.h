// A named lock that tells whether another copy of a program already runs for this user.
#pragma once

#include <string>

#include "common/platform/native.h"

namespace platform {

// The launcher's single-instance lock: every launcher program takes it at start and quits when
// it is held; the self-update helper waits until it is free before it restarts the launcher.
inline constexpr const char* kLauncherInstanceName = "ZR4Launcher";

class NamedMutex {
public:
    // Takes the lock `name` (a lock file in the user's runtime folder; a named mutex on Windows).
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True when another process holds the lock: another copy runs.
    bool AlreadyExists() const { return m_alreadyExists; }
    // False when the lock could not be made at all; the program then runs unprotected.
    bool Created() const { return m_handle != kNoHandle; }

private:
    NativeHandle m_handle = kNoHandle;
    bool m_alreadyExists = false;
};

// The full path of the running program.
std::string ExecutablePath();

// Makes the running program's folder the current folder. False when it cannot be entered.
[[nodiscard]] bool EnterProgramFolder();

}  // namespace platform
