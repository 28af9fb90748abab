// The downloader's start: one copy per user, its own folder as the current directory (the state
// file and the package are named relative to it), and whether there is anything to do.
#pragma once

#include <memory>

#include "common/platform/instance.h"
#include "quillon/core/state_file.h"

class CQuillonApp {
public:
    // Run when the program should go on; anything else ends it without a word. The lock that
    // keeps a second copy out is held for the object's life.
    QuillonStart InitInstance();

private:
    std::unique_ptr<platform::NamedMutex> m_hMutex;
};
