/*
 * Keeps the bytes in use in one atomic counter, so threads share the budget without a lock.
 */
#include "BodyBudget.h"

#include <algorithm>

namespace dorvel {

bool TBodyBudget::Take(uint64_t bytes)
{
    uint64_t used = inUse_.load();
    do {
        // Subtracting from total_ avoids a wrapping sum; a failed exchange reloads used for
        // another test.
        if (bytes > total_ || used > total_ - bytes)
            return false;
    } while (!inUse_.compare_exchange_weak(used, used + bytes));
    return true;
}

void TBodyBudget::Give(uint64_t bytes)
{
    inUse_ -= bytes;
}

uint64_t DefaultBodyBudget(uint64_t physicalMemory)
{
    constexpr uint64_t kDefault = 128ull << 20;
    return physicalMemory == 0 ? kDefault : std::min(kDefault, physicalMemory / 8);
}

} // namespace dorvel
