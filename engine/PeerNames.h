// The peer's name for a connection's record, found without holding the
// listener for long: the resolver gets a time limit, and recent answers are
// kept for the next connections.
#pragma once

#include "Limits.h"
#include "Sockets.h"

#include <memory>
#include <string>

namespace dorvel {

class TPeerNames {
public:
    explicit TPeerNames(const ServerLimits& limits);

    // The host name of the address; "Unknown" when it has none, when the
    // resolver has not answered within NameLookUpTime, while an earlier
    // look-up of the same address is still unanswered, or while
    // MaxNameLookUps others are. A late answer is kept for the next
    // connection. Never fails.
    std::string NameOf(const TPeerAddress& address);

private:
    struct State;
    // Shared with the look-ups still running: one that never returns keeps
    // only this alive.
    std::shared_ptr<State> state_;
};

} // namespace dorvel
