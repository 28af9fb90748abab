// Resources of the running program: byte blocks embedded at build time (the self-update
// helper, skin pictures), found by type and number as the program's own module resources are.
#pragma once

#include <cstddef>
#include <span>

// Makes `data` known as resource type/id; a later registration of the same pair replaces it.
// Returns true so that it can initialise a static flag.
bool RegisterResource(const char* type, int id, const unsigned char* data, size_t size);
// Forgets a resource (tests use it to simulate a program built without one).
void UnregisterResource(const char* type, int id);
// The resource's bytes; an empty span with a null data pointer when there is none.
std::span<const unsigned char> FindResource(const char* type, int id);
