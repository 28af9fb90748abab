// What the process functions of every system share.
#include "common/platform/process.h"

namespace platform {

// Takes over the handle and marks the source closed, so the source's destructor does not close the
// handle taken from it.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_open(other.m_open), m_handle(other.m_handle), m_pid(other.m_pid) {
    other.m_open = false;
    other.m_handle = kNoHandle;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        // Releases whatever this handle held before taking over.
        Close();
        m_open = other.m_open;
        m_handle = other.m_handle;
        m_pid = other.m_pid;
        other.m_open = false;
        other.m_handle = kNoHandle;
    }
    return *this;
}

}  // namespace platform
