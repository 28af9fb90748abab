#include "common/platform/spawn.h"

#include "common/platform/win32/wide.h"

namespace platform {

namespace win32 {
std::wstring CommandLineOf(const std::vector<std::string>& argv);
}  // namespace win32

// Started without a console of its own and in a process group of its own, so that the starter's
// console and its Ctrl+C no longer reach the program.
bool StartDetached(const std::string& path, const std::vector<std::string>& arguments) {
    if (path.empty() || arguments.empty()) {
        return false;
    }
    std::wstring line = win32::CommandLineOf(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(win32::WidePath(path).c_str(), line.data(), nullptr, nullptr, FALSE,
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                       nullptr, nullptr, &startup, &info) == 0) {
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace platform
