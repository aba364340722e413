/*
 * Builds the advice by looking at the wording of the cause: its opening tells a bind failure from
 * a failed name look-up, and for a bind failure its end tells the reason. A cause of another kind
 * gets a general line, and an empty one gives empty text.
 */
#include "StartHelp.h"

#include "FileSystem.h"

#include <cerrno>

namespace {

std::string Sentence(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

bool EndsWithReason(const std::string& cause, int error)
{
    // No error number comes with the cause, so the reason is known by its text: the cause must end
    // in just what SysErrorText gives for that number.
    return cause.ends_with(": " + dorvel::SysErrorText(error));
}

} // namespace

std::string StartFailureHelp(const std::string& cause, const std::string& portFile)
{
    const std::string another = "put another port in " + portFile
        + " (or type it in the Port field of a running window and press Save), then start again.";
    if (cause.starts_with("cannot bind port ")) {
        if (EndsWithReason(cause, EADDRINUSE))
            return Sentence(cause) + "\nAnother program listens on this port; it may be another copy of this program"
                + " (look for its window). Close it, or " + another;
        if (EndsWithReason(cause, EACCES))
            return Sentence(cause) + "\nPorts below 1024 need privileges: " + "put a port from 1024 up in "
                + portFile + " (or type it in the Port field of a running window and press Save), then start again.";
        return Sentence(cause) + "\nTo use another port, " + another;
    }
    if (cause.starts_with("cannot resolve this machine's name \"")) {
        // The name stands between the first two quotes: "box" in quotes gives box. With no closing
        // quote, the count runs past the end and substr takes the rest.
        const size_t start = cause.find('"') + 1;
        const std::string name = cause.substr(start, cause.find('"', start) - start);
        return Sentence(cause) + "\nMap the name in /etc/hosts (a line such as \"127.0.1.1 " + name
            + "\") or repair the name service, then start again.";
    }
    if (cause.empty())
        return {};
    return Sentence(cause) + "\nStart again once the cause is gone.";
}

std::string LogFailureHelp(const std::string& folder)
{
    return "Every hit is appended to the log file in the folder served (" + folder
        + "): make the folder and the file writable, or start the program in a folder you may write to, then start"
          " again. Until then the window lists the hits, but none is logged.";
}
