/*
 * Checks how an address gets its host name: from a hosts file parsed into a map of names by
 * address, from a name service configuration that must ask the file first, and from the call that
 * names a peer. The first two work on texts in tables; the last is compared with getnameinfo on
 * the running machine.
 */
#include "HostsFile.h"
#include "Sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <optional>

namespace dorvel {
namespace {

// Gives the key that ParseHostsFile uses: the four bytes in network order, as inet_pton writes
// them.
uint32_t Address(const char* dotted)
{
    in_addr address {};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

TEST(HostsFile, TheFirstLineOfAnAddressGivesItsFirstName)
{
    // nullopt: not in the file; "": left to the resolver.
    const struct {
        const char* name;
        const char* text;
        const char* address;
        std::optional<std::string> expected;
    } cases[] = {
        { "plain", "127.0.0.1 localhost\n", "127.0.0.1", "localhost" },
        { "first name, not an alias", "10.0.0.5\tbox.example box\n", "10.0.0.5", "box.example" },
        { "first line wins", "10.0.0.5 one\n10.0.0.5 two\n", "10.0.0.5", "one" },
        { "comment cut", "# 10.0.0.5 old\n10.0.0.5 new # was old\n", "10.0.0.5", "new" },
        { "commented out", "#10.0.0.5 old\n", "10.0.0.5", std::nullopt },
        { "blanks and CR LF", "  10.0.0.5   spaced  \r\n", "10.0.0.5", "spaced" },
        { "no line end at the end", "10.0.0.5 last", "10.0.0.5", "last" },
        { "other address", "10.0.0.5 box\n", "10.0.0.6", std::nullopt },
        { "not a dotted quad", "10.5 short\n", "10.0.0.5", std::nullopt },
        { "no name", "10.0.0.5\n", "10.0.0.5", "" },
        { "loopback IPv6 line first", "::1 ip6-localhost\n127.0.0.1 localhost\n", "127.0.0.1", "" },
        { "loopback IPv6 line after", "127.0.0.1 localhost\n::1 ip6-localhost\n", "127.0.0.1", "localhost" },
        { "mapped IPv6 line first", "::ffff:10.0.0.5 mapped\n10.0.0.5 plain\n", "10.0.0.5", "" },
        { "other IPv6 line", "fe80::1 link\n10.0.0.5 plain\n", "10.0.0.5", "plain" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostsNames names = ParseHostsFile(c.text);
        const auto found = names.find(Address(c.address));
        if (!c.expected)
            EXPECT_EQ(found, names.end());
        else if (found == names.end())
            ADD_FAILURE() << "not found";
        else
            EXPECT_EQ(found->second, *c.expected);
    }
}

TEST(HostsFile, OnlyAHostsLineThatAsksTheFileFirstCounts)
{
    const struct {
        const char* text;
        // False also where files comes first but does not settle it: [SUCCESS=continue] goes on to
        // dns after a hit, and a second hosts line may name dns alone.
        bool first;
    } cases[] = {
        { "hosts:          files dns\n", true },
        { "hosts: files\n", true },
        { "hosts:files mdns4_minimal [NOTFOUND=return] dns\n", true },
        { "passwd: files\nhosts: files myhostname dns # local first\n", true },
        { "hosts: dns files\n", false },
        { "hosts: files [SUCCESS=continue] dns\n", false },
        { "# hosts: files\n", false },
        { "hosts: files\nhosts: dns\n", false },
        { "passwd: files\n", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HostsFileFirst(c.text), c.first);
    }
}

TEST(HostsFile, TheLoopbackAddressGetsTheResolversName)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char expected[NI_MAXHOST] = {};
    // NI_NAMEREQD makes a missing name a failure instead of the address in digits, so resolved
    // tells whether there is a name to compare.
    const bool resolved = getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, expected,
                                      sizeof expected, nullptr, 0, NI_NAMEREQD) == 0;
    // Asked again with a fresh string each time, so later answers must agree too and none can pass
    // on a name left from before.
    for (int n = 0; n < 3; ++n) {
        std::string name;
        EXPECT_EQ(SockHostByAddr(address, name), resolved);
        if (resolved) {
            EXPECT_EQ(name, expected);
        }
    }
}

} // namespace
} // namespace dorvel
