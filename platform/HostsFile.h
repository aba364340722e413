// The host name that the resolver's hosts file gives an IPv4 address, kept
// parsed between look-ups: reading and parsing the file again for every
// connection costs more than the rest of accepting it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dorvel {

// One parse of a hosts file: for each IPv4 address (network order) the name
// that the resolver's "files" source answers for it, the first name of the
// first line that holds the address. Empty for an address whose answer
// would depend on how the resolver reads an IPv6 line (an IPv4-mapped
// address, or ::1 for 127.0.0.1, ahead of the address's own line) or on a
// line without a name: such an address is left to the resolver.
using HostsNames = std::unordered_map<uint32_t, std::string>;
HostsNames ParseHostsFile(std::string_view text);

// Whether a name service switch configuration asks the hosts file first,
// and stops there when it knows the address.
bool HostsFileFirst(std::string_view nsswitch);

// Sets name to the hosts file's name for address (network order) and
// returns true when the resolver would answer with it; false when only the
// resolver itself can tell. Checks that both files are still the ones read,
// at most once a second.
bool HostsFileName(uint32_t address, std::string& name);

} // namespace dorvel
