// What the process may hold: descriptors and memory.
#pragma once

#include <cstdint>

namespace dorvel {

// Raises the soft descriptor limit to the hard one; returns the soft limit
// in force afterwards (raised or not).
uint64_t RaiseDescriptorLimit();
// The soft descriptor limit in force; UINT64_MAX for none, 0 when unknown.
uint64_t DescriptorLimit();
// How many descriptors the process has open now (counted in /proc/self/fd);
// 0 when they cannot be counted.
uint64_t DescriptorsInUse();
// The machine's physical memory in bytes; 0 when unknown.
uint64_t PhysicalMemory();

} // namespace dorvel
