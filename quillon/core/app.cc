/*
 * Takes the per-user named lock first, so a second copy stops at AnotherCopy. It then makes the
 * executable's folder the current directory and leaves the rest of the decision to
 * CheckQuillonStart.
 */
#include "quillon/core/app.h"

#include <filesystem>
#include <system_error>

QuillonStart CQuillonApp::InitInstance() {
    m_hMutex = std::make_unique<platform::NamedMutex>("Quillon");
    if (m_hMutex->AlreadyExists()) {
        return QuillonStart::AnotherCopy;
    }
    const std::string program = platform::ExecutablePath();
    const size_t slash = program.find_last_of("/\\");
    if (slash != std::string::npos) {
        std::error_code ignored;  // the state file check below then decides
        std::filesystem::current_path(program.substr(0, slash + 1), ignored);
    }
    return CheckQuillonStart();
}
