/*
 * Reads and writes DWORD and string values under the current-user or local-machine roots, each
 * call opening the key, acting on it and closing it again. Values travel as a type number plus
 * text: a DWORD as its decimal form, a string or multi-string as narrow text. The hive-path and
 * test-folder hooks do nothing here.
 */
#include "common/platform/registry.h"

#include <vector>

#include "common/platform/win32/wide.h"

namespace platform {

namespace {

HKEY RootKey(RegistryRoot root) {
    // Any root other than CurrentUser maps to the local-machine root.
    return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

}  // namespace

std::string RegistryHivePath(RegistryRoot) { return {}; }  // the system keeps its hives itself

void SetRegistryFolderForTesting(const std::string&) {}

bool RegistryOpenKey(RegistryRoot root, const std::string& key) {
    if (key.empty()) {
        return false;
    }
    HKEY opened = nullptr;
    // The key is created when missing, so success means it now exists and can be opened for
    // reading and writing.
    if (RegCreateKeyExW(RootKey(root), win32::Wide(key).c_str(), 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, &opened, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}

bool RegistryRead(RegistryRoot root, const std::string& key, const std::string& name,
                  RegistryValue& value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(RootKey(root), win32::Wide(key).c_str(), 0, KEY_READ, &opened) !=
        ERROR_SUCCESS) {
        return false;
    }
    const std::wstring valueName = win32::Wide(name);
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(opened, valueName.c_str(), nullptr, &type, nullptr, &size);
    // Two extra wide characters past the reported size keep the scan below inside the buffer; if
    // the value grows between the two queries, the second fails and so does the read.
    std::vector<BYTE> data(size + sizeof(wchar_t) * 2);
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExW(opened, valueName.c_str(), nullptr, &type, data.data(), &size);
    }
    RegCloseKey(opened);
    if (rc != ERROR_SUCCESS) {
        return false;
    }
    value.type = static_cast<int>(type);
    if (type == REG_DWORD && size >= sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, data.data(), sizeof number);
        value.data = std::to_string(number);
    } else {
        // A string, or the first string of a multi-string: up to the first terminator.
        const auto* text = reinterpret_cast<const wchar_t*>(data.data());
        size_t length = 0;
        // The scan stops at `size` bytes as well as at a terminator, e.g. a 10-byte value holding
        // abcd and a terminator yields length 4.
        while (length * sizeof(wchar_t) < size && text[length] != L'\0') {
            ++length;
        }
        value.data = win32::Narrow(std::wstring_view(text, length));
    }
    return true;
}

bool RegistryWrite(RegistryRoot root, const std::string& key, const std::string& name,
                   const RegistryValue& value) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(RootKey(root), win32::Wide(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &opened, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    LONG rc = ERROR_SUCCESS;
    const std::wstring valueName = win32::Wide(name);
    if (value.type == kRegDword) {
        // The text is parsed as decimal; text that is not a number stores 0.
        const DWORD number = static_cast<DWORD>(std::strtoul(value.data.c_str(), nullptr, 10));
        rc = RegSetValueExW(opened, valueName.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
        std::wstring text = win32::Wide(value.data);
        // The stored size includes the terminator; a multi-string gets a second one to end its
        // list, so the whole text becomes its only string.
        text.push_back(L'\0');
        if (value.type == kRegMultiString) {
            text.push_back(L'\0');
        }
        rc = RegSetValueExW(opened, valueName.c_str(), 0, static_cast<DWORD>(value.type),
                            reinterpret_cast<const BYTE*>(text.data()),
                            static_cast<DWORD>(text.size() * sizeof(wchar_t)));
    }
    RegCloseKey(opened);
    return rc == ERROR_SUCCESS;
}

}  // namespace platform
