/*
 * Keeps an in-process table from (type, id) to byte spans under one mutex. RegisterResource fills
 * it, UnregisterResource removes entries and FindResource reads them.
 */
#include "common/resource.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct Registry {
    std::mutex mutex;
    // The type name is copied into the key, but each span only points at the caller's bytes, which
    // must stay valid while registered.
    std::map<std::pair<std::string, int>, std::span<const unsigned char>> entries;
};

// Built on first use, so registrations from static initialisers in any order are safe.
Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

bool RegisterResource(const char* type, int id, const unsigned char* data, size_t size) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    // operator[] overwrites an existing entry for the same pair.
    registry.entries[{type, id}] = std::span<const unsigned char>(data, size);
    return true;
}

void UnregisterResource(const char* type, int id) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    registry.entries.erase({type, id});
}

std::span<const unsigned char> FindResource(const char* type, int id) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.entries.find({type, id});
    // A missing pair gives a default span: null data, size 0.
    return it == registry.entries.end() ? std::span<const unsigned char>() : it->second;
}
