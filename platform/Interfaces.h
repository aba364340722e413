// This machine's network addresses, and the one the window shows.
#pragma once

#include <string>
#include <vector>

namespace dorvel {

struct TLocalAddress {
    std::string Dotted;
    bool Loopback = false;
};

// The IPv4 addresses of the interfaces that are up, in the system's order,
// each once. Empty when the system cannot list them.
std::vector<TLocalAddress> LocalIPv4Addresses();

// The IPv6 addresses of the interfaces that are up, as text, in the
// system's order, each once (link-local ones with their interface:
// "fe80::1%eth0"). Empty without IPv6 or when the system cannot list them.
std::vector<std::string> LocalIPv6Addresses();

// The address other machines use to reach this one: the resolved address
// unless it is a loopback one (127.0.0.0/8, as when the machine's name maps
// to 127.0.1.1 in /etc/hosts), then the first non-loopback address of local;
// the resolved address when there is none.
std::string ShownAddress(const std::string& resolved, const std::vector<TLocalAddress>& local);

// Whether the dotted address is a loopback one (127.0.0.0/8).
bool IsLoopbackAddress(const std::string& dotted);

} // namespace dorvel
