// Shared test fixtures: a temporary sandbox folder and a poller that replaces sleeps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh temporary folder, removed with its content at the end of the test.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& path() const { return m_path; }
    // The absolute path of `relative` inside the sandbox ("/" separators).
    std::string operator/(std::string_view relative) const;

private:
    std::string m_path;
};

// Writes `content` to `path`, creating missing folders.
void WriteFile(const std::string& path, std::string_view content);
// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Bytes of a simple repeatable pseudo-random sequence.
std::string RandomBytes(size_t size, unsigned seed);

// Polls `predicate` until it holds or `timeout` passes; true when it held.
bool WaitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the test body with the process's current directory set to `folder` and puts the old one
// back at the end (the programs work relative to their installation folder).
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::string& folder);
    ~ScopedCurrentDirectory();

private:
    std::string m_previous;
};

// Sets an environment variable for one test and puts the old state back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    // Leaves the variable out of the environment meanwhile.
    ScopedEnv(const char* name, std::nullopt_t);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Keeps the registry's hives in a folder of the test's while it lives.
class ScopedRegistryFolder {
public:
    explicit ScopedRegistryFolder(const std::string& folder);
    ~ScopedRegistryFolder();
    ScopedRegistryFolder(const ScopedRegistryFolder&) = delete;
    ScopedRegistryFolder& operator=(const ScopedRegistryFolder&) = delete;
};

}  // namespace testing_support
