/*
 * Builds message texts and turns a caught exception back into its text.
 */
#include "Exception.h"

#include <cstdarg>
#include <cstdio>

namespace dorvel {

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring the length uses up args, so the pass that writes needs a copy of its own.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (size > 0) {
        text.resize(static_cast<size_t>(size));
        // The measured size leaves out the terminator, which lands on the string's own: "%d" with
        // 42 gives size 2 and a limit of 3.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

std::string AssertMessage(const std::string& text, const char* unit, int line)
{
    return Format("%s (%s, line %d)", text.c_str(), unit, line);
}

void AssertFailed(const std::string& text, const char* unit, int line)
{
    throw EAssertionFailed(AssertMessage(text, unit, line));
}

std::string ExceptionMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

} // namespace dorvel
