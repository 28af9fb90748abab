/*
 * Runs a helper program under fork and execv with its standard output on a pipe, reads that output
 * back line by line, and ends it by signals. Start prepares argv with ExecArray before forking.
 * ReadLine buffers what poll and read deliver. Stop or Wait clears m_pid once the process is
 * reaped, and the destructor calls Stop.
 */
#include "tests/support/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "tests/support/fixture.h"

extern char** environ;

namespace testing_support {

// The pointers aim into each string's buffer, so changing or destroying texts afterwards leaves
// them dangling.
std::vector<char*> ExecArray(std::vector<std::string>& texts) {
    std::vector<char*> array;
    array.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        array.push_back(text.data());
    }
    array.push_back(nullptr);
    return array;
}

std::vector<std::string> EnvironmentWith(const std::string& name,
                                         const std::optional<std::string>& value) {
    // Every entry that starts with name= is dropped, and the new value is appended last: for HOME,
    // HOME=/a goes but HOMEDIR=/b stays.
    const std::string prefix = name + "=";
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).substr(0, prefix.size()) != prefix) {
            environment.emplace_back(*e);
        }
    }
    if (value) {
        environment.push_back(prefix + *value);
    }
    return environment;
}

std::vector<std::string> WithoutDesktop(std::vector<std::string> environment) {
    std::erase_if(environment, [](const std::string& entry) {
        for (const std::string_view name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}) {
            if (std::string_view(entry).substr(0, name.size()) == name) {
                return true;
            }
        }
        return false;
    });
    return environment;
}

void EndProcess(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    // Polls every 10 ms for up to five seconds; a child that ignores SIGTERM is then killed and
    // waited for without a limit.
    const bool gone =
        WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5));
    if (!gone) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

ChildProgram::~ChildProgram() { Stop(); }

bool ChildProgram::Start(const std::string& path, const std::vector<std::string>& arguments) {
    Stop();
    int pipeEnds[2];
    // O_CLOEXEC keeps these ends out of any program that is run; dup2 below gives the child a
    // standard output without that flag.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return false;
    }
    // Everything the child needs is prepared before fork: after it, only plain system calls.
    std::vector<std::string> texts{path};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = ExecArray(texts);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    if (pid == 0) {
        // The program dies with the test process, even when that one is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come, so the
        // child gives up.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(pipeEnds[1], 1);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent keeps only the read end, so ReadLine sees end of file once the program closes its
    // output.
    close(pipeEnds[1]);
    m_output = pipeEnds[0];
    m_pid = pid;
    m_buffer.clear();
    return true;
}

bool ChildProgram::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (m_output < 0 || left.count() <= 0) {
            return false;
        }
        pollfd p{m_output, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the remaining time is computed again.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[256];
        const ssize_t got = read(m_output, chunk, sizeof chunk);
        // End of file or a read error closes the pipe; later calls then fail at once unless a full
        // line is still buffered.
        if (got <= 0) {
            close(m_output);
            m_output = -1;
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(got));
    }
}

bool ChildProgram::Wait(int& status) {
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) {
        return false;
    }
    // Forgets the reaped process so that Stop does not signal it.
    m_pid = -1;
    return true;
}

void ChildProgram::Stop() {
    if (m_output >= 0) {
        close(m_output);
        m_output = -1;
    }
    if (m_pid <= 0) {
        return;
    }
    EndProcess(m_pid);
    m_pid = -1;
}

}  // namespace testing_support
