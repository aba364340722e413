/*
 * Turns a text of name=value pairs into server limits, and works out from them how many
 * connections fit and how long a new one may take over its head. Limits reads the environment once
 * and returns copies of the shared result; the other functions keep no state. ConnectionCeiling
 * comes first, since NearCeiling and HeadTimeFor measure against a ceiling passed in.
 */
#include "Limits.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>

namespace dorvel {

namespace {

std::mutex limitsMutex;
bool limitsRead = false;
ServerLimits limitsInForce;

bool ParseNumber(std::string_view text, double& value)
{
    // The number must use up the whole text, so "5s" is refused; 0, negative values and NaN fail
    // the last test.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

} // namespace

ServerLimits LimitsFromText(std::string_view text)
{
    ServerLimits limits;
    while (!text.empty()) {
        const size_t comma = std::min(text.find(','), text.size());
        const std::string_view pair = text.substr(0, comma);
        // The last pair has no comma to skip; the bound leaves the text empty, which ends the
        // loop.
        text.remove_prefix(std::min(comma + 1, text.size()));
        const size_t equals = pair.find('=');
        double value = 0;
        if (equals == std::string_view::npos || !ParseNumber(pair.substr(equals + 1), value))
            continue;
        const std::string_view name = pair.substr(0, equals);
        // Parts below a millisecond are dropped: 0.5 gives 500 ms.
        const auto time = std::chrono::milliseconds(static_cast<int64_t>(value * 1000));
        if (name == "head")
            limits.HeadTime = time;
        else if (name == "busyhead")
            limits.BusyHeadTime = time;
        else if (name == "pause")
            limits.PauseTime = time;
        else if (name == "bodyrate")
            limits.BodyRate = static_cast<uint64_t>(value);
        else if (name == "bodygrace")
            limits.BodyGrace = time;
        else if (name == "busybody")
            limits.BusyBodyTime = time;
        else if (name == "lookup")
            limits.NameLookUpTime = time;
        else if (name == "kept")
            limits.NameKeptTime = time;
        else if (name == "parked")
            limits.ParkedThreadLife = time;
        else if (name == "connections")
            limits.MaxConnections = static_cast<size_t>(value);
        else if (name == "reserve")
            limits.DescriptorReserve = static_cast<size_t>(value);
        else if (name == "bodies")
            limits.BodyBudget = static_cast<uint64_t>(value);
    }
    return limits;
}

ServerLimits Limits()
{
    std::lock_guard lock(limitsMutex);
    // Tested and set under the lock, so two first callers cannot both read; later changes to the
    // variable have no effect.
    if (!limitsRead) {
        const char* text = std::getenv("DORVEL_LIMITS");
        limitsInForce = LimitsFromText(text ? text : "");
        limitsRead = true;
    }
    return limitsInForce;
}

size_t ConnectionCeiling(const ServerLimits& limits, uint64_t descriptorLimit, uint64_t descriptorsInUse)
{
    const uint64_t kept = descriptorsInUse + limits.DescriptorReserve;
    // Compared before subtracting, as an unsigned difference below zero would wrap to a huge
    // ceiling. A limit of 1024 with 10 in use and 16 reserved leaves 998, hence 499 connections.
    const uint64_t free = descriptorLimit > kept ? descriptorLimit - kept : 0;
    // The inner max keeps the upper bound from falling below 1, which std::clamp does not allow.
    return static_cast<size_t>(std::clamp<uint64_t>(free / 2, 1, std::max<size_t>(limits.MaxConnections, 1)));
}

bool NearCeiling(size_t served, size_t ceiling)
{
    // Multiplied out so that no division rounds: under a ceiling of 10, 7 served is not near (28
    // against 30) but 8 is (32).
    return served * 4 > ceiling * 3;
}

std::chrono::milliseconds HeadTimeFor(const ServerLimits& limits, size_t served, size_t ceiling)
{
    // Idle connections near the ceiling are let go sooner, so that good
    // requests find room again without waiting out the whole head limit.
    if (NearCeiling(served, ceiling))
        return std::min(limits.BusyHeadTime, limits.HeadTime);
    return limits.HeadTime;
}

} // namespace dorvel
