// Byte-text helpers shared by the engine and the console.
#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// The text without the bytes of code 32 or less at both ends.
std::string_view TrimControl(std::string_view text);

// The text with ASCII a-z upper-cased; no other byte changes.
std::string UpperAscii(std::string_view text);

// Case-insensitive (ASCII) equality.
bool SameTextAscii(std::string_view a, std::string_view b);

} // namespace dorvel
