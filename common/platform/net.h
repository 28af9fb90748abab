// IPv4 name lookup and address texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The IPv4 addresses of a host name as dotted texts, in the resolver's order, at most `limit`;
// empty when the name cannot be resolved.
std::vector<std::string> ResolveIPv4(const std::string& host, size_t limit);

// Parses a dotted IPv4 address ("a.b.c.d", each part 0..255) into network byte order; false
// when the text is not exactly that.
bool ParseDottedIPv4(const std::string& text, uint32_t& networkOrder);
std::string FormatDottedIPv4(uint32_t networkOrder);

}  // namespace platform
