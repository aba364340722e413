// Failures are exceptions that carry the message text the system shows.
#pragma once

#include <exception>
#include <string>

namespace dorvel {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// A check that must hold has failed; the message names the check, unit and line.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%s (%s, line %d)": the message of a failed check.
std::string AssertMessage(const std::string& text, const char* unit, int line);

// Throws EAssertionFailed with AssertMessage. The line numbers are the
// system's fixed ones, not __LINE__: operators and logs know them.
[[noreturn]] void AssertFailed(const std::string& text, const char* unit, int line);

// The message of any exception; "Unknown exception" for foreign ones.
std::string ExceptionMessage(const std::exception_ptr& error);

} // namespace dorvel
