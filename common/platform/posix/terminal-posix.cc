/*
 * Reads a secret from the controlling terminal with echo turned off, and tells whether standard
 * output is a terminal.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "common/platform/fs.h"
#include "common/platform/terminal.h"

namespace platform {

bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret) {
    File tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.IsOpen()) {
        return false;
    }
    termios saved{};
    const bool quiet = tcgetattr(tty.Native(), &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the newline, so the cursor moves past the prompt once Enter is
        // pressed.
        silent.c_lflag |= ECHONL;
        (void)tcsetattr(tty.Native(), TCSAFLUSH, &silent);
    }
    bool ok = tty.WriteAll(prompt.data(), prompt.size());
    secret.clear();
    char c = 0;
    ssize_t n = 0;
    // Reads one byte at a time up to the newline; end of input stops the loop with n at 0, which
    // still counts as success.
    while (ok && (n = tty.Read(&c, 1)) == 1 && c != '\n') {
        secret += c;
    }
    if (quiet) {
        (void)tcsetattr(tty.Native(), TCSAFLUSH, &saved);
    }
    if (!secret.empty() && secret.back() == '\r') {
        secret.pop_back();
    }
    return ok && n >= 0;
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace platform
