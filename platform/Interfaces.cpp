/*
 * Walks the system's interface list once per call, keeps the entries of one address family whose
 * interface is up, and turns each into text. Duplicates are dropped by comparing that text, so the
 * first occurrence sets the order. The IPv4 list also records which addresses are loopback, and
 * ShownAddress relies on that flag to pick a replacement.
 */
#include "Interfaces.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace dorvel {

std::vector<TLocalAddress> LocalIPv4Addresses()
{
    std::vector<TLocalAddress> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char dotted[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted))
            continue;
        const bool seen = std::any_of(addresses.begin(), addresses.end(),
                                      [&](const TLocalAddress& known) { return known.Dotted == dotted; });
        if (!seen)
            addresses.push_back({ dotted, IsLoopbackAddress(dotted) });
    }
    freeifaddrs(list);
    return addresses;
}

std::vector<std::string> LocalIPv6Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6 || !(entry->ifa_flags & IFF_UP))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        char text[INET6_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text))
            continue;
        std::string shown = text;
        // A link-local address means nothing without its interface.
        if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr) && entry->ifa_name)
            shown += std::string("%") + entry->ifa_name;
        // Compared with the interface suffix included: the same link-local address on eth0 and
        // eth1 stays as two entries.
        if (std::find(addresses.begin(), addresses.end(), shown) == addresses.end())
            addresses.push_back(std::move(shown));
    }
    freeifaddrs(list);
    return addresses;
}

bool IsLoopbackAddress(const std::string& dotted)
{
    in_addr address {};
    return inet_pton(AF_INET, dotted.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::string ShownAddress(const std::string& resolved, const std::vector<TLocalAddress>& local)
{
    if (!IsLoopbackAddress(resolved))
        return resolved;
    const auto other = std::find_if(local.begin(), local.end(), [](const TLocalAddress& a) { return !a.Loopback; });
    return other != local.end() ? other->Dotted : resolved;
}

} // namespace dorvel
