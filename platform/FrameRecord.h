// The unwinder's call frame records, read for where a function begins and
// ends: the only place that knows where the C library's unexported string
// routines end.
#pragma once

#include "CodeRanges.h"

namespace dorvel {

// The whole function around address, from its call frame record; false when
// no record covers address or its encoding is not one read here.
bool FunctionAround(const void* address, CodeRange& range);

} // namespace dorvel
