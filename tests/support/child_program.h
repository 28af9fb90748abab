// A program that a test starts and ends itself (a display server, a stand-in game), with its
// standard output read back line by line. The program dies with the test process, and the object
// ends and reaps it when it goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Pointers to every text, then a null: the array exec expects. The texts must outlive it.
std::vector<char*> ExecArray(std::vector<std::string>& texts);
// This process's environment with `name` set to `value`, or left out when `value` is empty.
std::vector<std::string> EnvironmentWith(const std::string& name,
                                         const std::optional<std::string>& value);
// `environment` without the variables that name a desktop (DISPLAY, WAYLAND_DISPLAY,
// QT_QPA_PLATFORM): a program started with it works in its text form wherever the test runs.
std::vector<std::string> WithoutDesktop(std::vector<std::string> environment);
// Ends a child process (SIGTERM, then SIGKILL after five seconds) and reaps it.
void EndProcess(pid_t pid);

class ChildProgram {
public:
    ChildProgram() = default;
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts the program file `path` (no search along PATH, no shell) with `arguments` after its
    // name. Its standard error goes where the test's goes. False when it could not be started.
    [[nodiscard]] bool Start(const std::string& path, const std::vector<std::string>& arguments);
    // The next line the program writes (without its end), waiting up to `timeout` for it. False
    // when the program closed its output or the time ran out first.
    [[nodiscard]] bool ReadLine(std::string& line,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends the program (SIGTERM, then SIGKILL after five seconds) and reaps it.
    void Stop();
    // Waits until the program has ended by itself and reaps it; false when there is none.
    [[nodiscard]] bool Wait(int& status);

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_buffer;
};

}  // namespace testing_support
