#include "tests/support/fixture.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <filesystem>

#include "common/files.h"

namespace testing_support {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "kestrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // Give every folder back its write permission first, so that nothing stays behind.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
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
        c = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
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
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr || chdir(folder.c_str()) != 0) {
        throw std::runtime_error("cannot change to " + folder);
    }
    m_previous = buffer;
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    if (chdir(m_previous.c_str()) != 0) {
        std::abort();
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        m_old = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) {
        setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

}  // namespace testing_support
