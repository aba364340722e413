// One memory budget for all request bodies being read at once, so that
// clients who send large bodies and withhold their ends cannot take the
// machine's memory. It is taken as bytes arrive: announcing holds nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace dorvel {

class TBodyBudget {
public:
    explicit TBodyBudget(uint64_t bytes) : total_(bytes) {}

    // Takes `bytes` of the budget for a body; false, taking nothing, when
    // what is left is less.
    bool Take(uint64_t bytes);
    // Gives back what Take took.
    void Give(uint64_t bytes);

    uint64_t Total() const { return total_; }
    uint64_t InUse() const { return inUse_; }

private:
    const uint64_t total_;
    std::atomic<uint64_t> inUse_ { 0 };
};

// The default budget: 128 MiB, or an eighth of the machine's memory when
// that is less (0 when unknown: 128 MiB).
uint64_t DefaultBodyBudget(uint64_t physicalMemory);

} // namespace dorvel
