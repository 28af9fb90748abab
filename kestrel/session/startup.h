// The launcher's start, the same for every front end: one copy per user, the program's folder as
// the current folder (every relative path of the launcher is relative to the installation), the
// log and work folders, the deployment file beside the program and the runner of Windows programs.
#pragma once

#include <memory>
#include <string>

#include "common/platform/instance.h"

enum class LauncherStart {
    Run,             // go on: the lock is held for the start-up object's life
    AlreadyRunning,  // another launcher runs for this user: show kestrel_texts::kAlreadyRunning and
                     // end
    NoFolder,        // the program's folder cannot be entered
    Refused,         // the deployment asks for what this build cannot do (see Problem)
};

class LauncherStartUp {
public:
    LauncherStart Start();

    // The launcher's own full path (install registration).
    const std::string& ExecutablePath() const { return m_executablePath; }
    // Why the start was refused, in English for the log and the console.
    const std::string& Problem() const { return m_problem; }

private:
    std::unique_ptr<platform::NamedMutex> m_instance;
    std::string m_executablePath;
    std::string m_problem;
};
