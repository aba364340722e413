/*
 * Checks which address is shown for a machine, and the list of local IPv4 addresses such a choice
 * is made from. The choice runs on fixed lists; the real list differs between machines, so only
 * loopback, the flags and the lack of duplicates are checked there.
 */
#include "Interfaces.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace dorvel {
namespace {

TEST(Interfaces, ShownAddressIsTheOneOtherMachinesUse)
{
    const std::vector<TLocalAddress> machine = {
        { "127.0.0.1", true }, { "192.0.2.2", false }, { "198.51.100.7", false }
    };
    const std::vector<TLocalAddress> loopbackOnly = { { "127.0.0.1", true } };
    const struct {
        const char* name;
        const char* resolved;
        // A reference, also in the {} row: aggregate initialization lets that empty list live as
        // long as cases.
        const std::vector<TLocalAddress>& local;
        const char* shown;
    } cases[] = {
        { "name on 127.0.1.1: the first other address", "127.0.1.1", machine, "192.0.2.2" },
        { "name on 127.0.0.1", "127.0.0.1", machine, "192.0.2.2" },
        { "any 127/8 address is loopback", "127.255.0.9", machine, "192.0.2.2" },
        { "a resolved address other machines use stays", "198.51.100.7", machine, "198.51.100.7" },
        { "only loopback: the resolved one", "127.0.1.1", loopbackOnly, "127.0.1.1" },
        { "no addresses listed", "127.0.1.1", {}, "127.0.1.1" },
        { "128/8 is not loopback", "128.0.0.1", machine, "128.0.0.1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownAddress(c.resolved, c.local), c.shown);
    }
}

// The real list: loopback is up on every machine that runs these tests, and
// each address comes once, flagged as it is.
TEST(Interfaces, LocalAddressesHoldLoopbackOnceEach)
{
    const std::vector<TLocalAddress> local = LocalIPv4Addresses();
    EXPECT_TRUE(std::any_of(local.begin(), local.end(),
                            [](const TLocalAddress& a) { return a.Dotted == "127.0.0.1" && a.Loopback; }));
    for (const TLocalAddress& a : local) {
        EXPECT_EQ(a.Loopback, IsLoopbackAddress(a.Dotted)) << a.Dotted;
        // The count includes the entry itself, so 1 means no duplicate.
        EXPECT_EQ(std::count_if(local.begin(), local.end(), [&](const TLocalAddress& b) { return b.Dotted == a.Dotted; }), 1)
            << a.Dotted;
    }
}

} // namespace
} // namespace dorvel
