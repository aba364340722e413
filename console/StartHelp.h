// What a user can do about a failed start: the text a start-up box adds to
// its own words, so that a user who never sees the terminal can act.
#pragma once

#include <string>

// For the bind and name look-up failures: the cause the engine gives, as a
// sentence, then what to do. cause is EStartFailed::Cause() ("cannot bind port
// 8080: Address already in use"); portFile is the full path of the port file.
// A port in use may be another copy of this program; a port below 1024 needs
// privileges.
std::string StartFailureHelp(const std::string& cause, const std::string& portFile);

// For a log file that cannot be written at start-up: what to do, for the
// folder served.
std::string LogFailureHelp(const std::string& folder);
