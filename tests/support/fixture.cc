/*
 * Supports tests with a throw-away temporary folder, whole-file reads and writes, repeatable
 * pseudo-random bytes and a polling wait. The scoped classes save the current directory or an
 * environment variable in their constructor and put it back in their destructor; the registry
 * scope sets a folder on entry and clears it on exit.
 */
#include "tests/support/fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <filesystem>

#include "common/files.h"
#include "common/platform/registry.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Sets a variable of the environment, or removes it (`value` null).
void SetEnvironmentValue(const char* name, const std::string* value) {
#ifdef _WIN32
    (void)_putenv_s(name, value != nullptr ? value->c_str() : "");
#else
    // The 1 overwrites a value already set.
    if (value != nullptr) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
#endif
}

}  // namespace

Sandbox::Sandbox() {
    // A new folder under a random name; creating it fails when the name is taken.
    std::random_device entropy;
    const fs::path base = fs::temp_directory_path();
    // Up to 100 attempts, each naming the folder after two random numbers in hex; create_directory
    // fails on a taken name, so an existing folder is not reused.
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        std::ostringstream name;
        name << "kestrel-test-" << std::hex << entropy() << entropy();
        std::error_code ec;
        if (fs::create_directory(base / name.str(), ec)) {
            m_path = (base / name.str()).generic_string();
        }
    }
    if (m_path.empty()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // Give every folder back its write permission first, so that nothing stays behind.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Adds owner read, write and execute to each folder that is not a symlink, so remove_all
        // can enter and empty folders a test made read-only; errors are ignored.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(m_path, ec);
}

std::string Sandbox::operator/(std::string_view relative) const {
    return m_path + "/" + std::string(relative);
}

void WriteFile(const std::string& path, std::string_view content) {
    const fs::path p(path);
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::string text;
    (void)ReadWholeFile(path, text);  // a file that cannot be read reads as empty
    return text;
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // The same seed gives the same bytes, the low eight bits of each mt19937 output.
        c = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The predicate is checked once even with a zero timeout, and again after each 10 ms
        // pause.
        if (predicate()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& folder) {
    std::error_code ec;
    m_previous = fs::current_path(ec).string();
    // The comma operator changes directory and then tests ec, so failing to read the old folder or
    // to enter the new one throws.
    if (ec || (fs::current_path(folder, ec), ec)) {
        throw std::runtime_error("cannot change to " + folder);
    }
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code ec;
    fs::current_path(m_previous, ec);
    // Failing to restore aborts, since every later test would run in the wrong folder.
    if (ec) {
        std::abort();
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        // An unset variable leaves m_old empty, which the destructor turns back into removal.
        m_old = old;
    }
    SetEnvironmentValue(name, &value);
}

ScopedEnv::ScopedEnv(const char* name, std::nullopt_t) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        m_old = old;
    }
    SetEnvironmentValue(name, nullptr);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentValue(m_name.c_str(), m_old ? &*m_old : nullptr); }

ScopedRegistryFolder::ScopedRegistryFolder(const std::string& folder) {
    platform::SetRegistryFolderForTesting(folder);
}

ScopedRegistryFolder::~ScopedRegistryFolder() { platform::SetRegistryFolderForTesting(""); }

}  // namespace testing_support
