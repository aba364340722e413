// Where machine code lies in this process: the loaded objects' executable
// segments, and the file that maps an address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dorvel {

// Machine code at [Begin, End).
struct CodeRange {
    uintptr_t Begin = 0;
    uintptr_t End = 0;
};

// The executable segments of the loaded object (program or library) that
// maps address; empty when none does.
std::vector<CodeRange> ObjectCodeAt(const void* address);

// Whether one of ranges holds address. Safe from a signal handler.
bool Within(uintptr_t address, std::span<const CodeRange> ranges);

// The path of the file that maps address, from /proc/self/maps, into name
// (cut to size, always terminated); "unknown code" when none does. Safe from
// a signal handler: only open, read and close, no allocation.
void MappedFileAt(uintptr_t address, char* name, size_t size);

// The executable mappings of this process, from /proc/self/maps, into
// ranges (the first capacity of them); how many, 0 when the file cannot be
// read. Safe from a signal handler.
size_t ExecutableMappings(CodeRange* ranges, size_t capacity);

// The bounds [begin, end) of the readable mapping that holds address, from
// /proc/self/maps; false when none does (or it is a guard page). Safe from a signal handler.
bool MappingAt(uintptr_t address, uintptr_t& begin, uintptr_t& end);

} // namespace dorvel
