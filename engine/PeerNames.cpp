#include "PeerNames.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace dorvel {

namespace {

constexpr const char* kUnknown = "Unknown";

using Clock = std::chrono::steady_clock;

} // namespace

struct TPeerNames::State {
    // Inside State, not in an unnamed namespace: a member's type must have
    // the linkage of the class that holds it.
    struct Entry {
        bool pending = true;
        std::optional<std::string> name; // none: the address has no name
        Clock::time_point expires {};
    };

    explicit State(const ServerLimits& limits) : limits(limits) {}

    const ServerLimits limits;
    std::mutex mutex;
    std::condition_variable answered;
    // By the address's text: IPv4 and IPv6 alike.
    std::unordered_map<std::string, Entry> entries;
    size_t pending = 0;

    // Makes room for one more entry: expired answers go first, then every
    // answer; unanswered look-ups stay, they are counted by MaxNameLookUps.
    void MakeRoom(Clock::time_point now)
    {
        if (entries.size() < limits.MaxNamesKept)
            return;
        std::erase_if(entries, [&](const auto& e) { return !e.second.pending && e.second.expires <= now; });
        if (entries.size() >= limits.MaxNamesKept)
            std::erase_if(entries, [](const auto& e) { return !e.second.pending; });
    }
};

TPeerNames::TPeerNames(const ServerLimits& limits) : state_(std::make_shared<State>(limits)) {}

std::string TPeerNames::NameOf(const TPeerAddress& address)
{
    State& state = *state_;
    const std::string key = SockAddressText(address);
    const auto now = Clock::now();
    std::unique_lock lock(state.mutex);
    if (const auto found = state.entries.find(key); found != state.entries.end()) {
        const State::Entry& entry = found->second;
        if (entry.pending)
            return kUnknown;
        if (entry.expires > now)
            return entry.name.value_or(kUnknown);
        state.entries.erase(found);
    }
    if (state.pending >= state.limits.MaxNameLookUps)
        return kUnknown;
    state.MakeRoom(now);
    state.entries[key] = State::Entry {};
    ++state.pending;
    try {
        // On a thread of its own: a resolver that never answers holds that
        // thread, not the listener.
        std::thread([shared = state_, address, key] {
            std::string name;
            const bool found = SockHostByAddr(address, name);
            std::lock_guard done(shared->mutex);
            --shared->pending;
            State::Entry& entry = shared->entries[key];
            entry.pending = false;
            entry.name = found ? std::optional<std::string>(std::move(name)) : std::nullopt;
            entry.expires = Clock::now() + shared->limits.NameKeptTime;
            shared->answered.notify_all();
        }).detach();
    } catch (...) {
        // No thread for the look-up: no name this time.
        --state.pending;
        state.entries.erase(key);
        return kUnknown;
    }
    const bool answered = state.answered.wait_until(lock, now + state.limits.NameLookUpTime, [&] {
        const auto found = state.entries.find(key);
        return found == state.entries.end() || !found->second.pending;
    });
    const auto found = state.entries.find(key);
    if (!answered || found == state.entries.end() || !found->second.name)
        return kUnknown;
    return *found->second.name;
}

} // namespace dorvel
