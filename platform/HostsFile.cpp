/*
 * Answers which name the hosts file gives an IPv4 address, but only where the resolver would
 * consult that file first. HostsFileName keeps the parsed names and the verdict on the switch
 * configuration in one cache under a mutex, and compares both files' identities on every call to
 * decide whether to read them again. Whatever is doubtful, such as an unreadable file, a change
 * during reading or an entry without a usable name, returns false and leaves the question to the
 * resolver.
 */
#include "HostsFile.h"

#include "WholeFile.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace dorvel {

namespace {

constexpr char kHostsPath[] = "/etc/hosts";
constexpr char kSwitchPath[] = "/etc/nsswitch.conf";

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The blank-separated words of a line, up to its comment.
std::vector<std::string_view> Words(std::string_view line)
{
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        const size_t start = at;
        while (at < line.size() && !IsBlank(line[at]))
            ++at;
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    return words;
}

// A last line without a newline is still passed on, and a final newline adds no empty line after
// it.
template <typename Each> void ForEachLine(std::string_view text, Each each)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        each(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// The whole file and its identity, taken from the same open file.
bool ReadWhole(const char* path, std::string& text, std::optional<FileIdentity>& identity)
{
    FileIdentity read;
    if (ReadWholeFile(path, text, &read) != 0)
        return false;
    identity = read;
    return true;
}

// All fields are read and written under mutex. While valid is true, hostsFirst and names belong to
// the files with the two identities kept here.
struct Cache {
    std::mutex mutex;
    bool valid = false;
    std::optional<FileIdentity> hosts;
    std::optional<FileIdentity> nsswitch;
    bool hostsFirst = false;
    HostsNames names;
};

} // namespace

// Keys are in network byte order, as inet_pton stores them. An empty name is a deliberate entry:
// it blocks later lines for that address and makes HostsFileName decline.
HostsNames ParseHostsFile(std::string_view text)
{
    HostsNames names;
    ForEachLine(text, [&](std::string_view line) {
        const std::vector<std::string_view> words = Words(line);
        if (words.empty())
            return;
        const std::string address(words[0]);
        in_addr v4 {};
        in6_addr v6 {};
        if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
            // The first line wins; a line without a name leaves the
            // address to the resolver.
            names.try_emplace(v4.s_addr, words.size() > 1 ? std::string(words[1]) : std::string());
        } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
            uint32_t as4;
            if (IN6_IS_ADDR_V4MAPPED(&v6))
                std::memcpy(&as4, v6.s6_addr + 12, sizeof as4);
            else if (IN6_IS_ADDR_LOOPBACK(&v6))
                as4 = htonl(INADDR_LOOPBACK);
            else
                return;
            names.try_emplace(as4, std::string());
        }
    });
    return names;
}

// True for "hosts: files dns"; false for "hosts: dns files", and for "hosts: files
// [NOTFOUND=return] dns", where an action in brackets alters what follows the files step.
bool HostsFileFirst(std::string_view nsswitch)
{
    bool first = false;
    int lines = 0;
    ForEachLine(nsswitch, [&](std::string_view line) {
        std::vector<std::string_view> words = Words(line);
        if (words.empty() || !words[0].starts_with("hosts:"))
            return;
        // "hosts:files" has no blank after the colon.
        words[0].remove_prefix(6);
        if (words[0].empty())
            words.erase(words.begin());
        first = !words.empty() && words[0] == "files" && (words.size() == 1 || !words[1].starts_with('['));
        ++lines;
    });
    // Which of two hosts lines counts is the resolver's business.
    return first && lines == 1;
}

bool HostsFileName(uint32_t address, std::string& name)
{
    // Allocated once and never freed, so no destructor runs at exit while another thread may still
    // be asking.
    static auto* cache = new Cache;
    std::lock_guard lock(cache->mutex);
    // Taken before the reads, so that a file replaced in between shows up as a different identity
    // below.
    const std::optional<FileIdentity> hosts = IdentityAt(kHostsPath);
    const std::optional<FileIdentity> nsswitch = IdentityAt(kSwitchPath);
    if (!cache->valid || hosts != cache->hosts || nsswitch != cache->nsswitch) {
        // Cleared first: if a read fails, the next call starts over instead of using old names.
        cache->valid = false;
        std::string hostsText;
        std::string switchText;
        std::optional<FileIdentity> hostsRead;
        std::optional<FileIdentity> switchRead;
        // Without a switch configuration the resolver asks DNS first.
        if (!ReadWhole(kHostsPath, hostsText, hostsRead) || !ReadWhole(kSwitchPath, switchText, switchRead))
            return false;
        cache->hosts = hostsRead;
        cache->nsswitch = switchRead;
        cache->hostsFirst = HostsFileFirst(switchText);
        cache->names = ParseHostsFile(hostsText);
        // Kept only when nothing changed between the checks and the reads.
        cache->valid = hostsRead == hosts && switchRead == nsswitch;
        if (!cache->valid)
            return false;
    }
    if (!cache->hostsFirst)
        return false;
    // The address must be in network byte order to match the keys; name is left untouched unless
    // the result is true.
    const auto found = cache->names.find(address);
    if (found == cache->names.end() || found->second.empty())
        return false;
    name = found->second;
    return true;
}

} // namespace dorvel
