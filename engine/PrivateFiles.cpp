#include "PrivateFiles.h"

#include "FileSystem.h"
#include "Text.h"

#include <optional>

namespace dorvel {

TPrivateFiles::TPrivateFiles(std::string logName) : logName_(std::move(logName))
{
}

void TPrivateFiles::Keep(const std::string& fullPath)
{
    std::lock_guard lock(mutex_);
    kept_.push_back(fullPath);
}

bool TPrivateFiles::SameFile(std::string_view asked, std::string_view kept)
{
    return SameTextAscii(asked, kept);
}

std::string TPrivateFiles::LogPath() const
{
    if (logName_.empty())
        return {};
    // A bare file name joined to the absolute folder that getcwd gives is a
    // normal full path already; anything else goes the long way.
    std::string folder = CurrentFolder();
    if (folder.empty() || folder.front() != '/' || logName_.find_first_of("/\\") != std::string::npos
        || logName_ == "." || logName_ == "..")
        return FullPath(logName_);
    if (folder.back() != '/')
        folder += '/';
    return folder + logName_;
}

bool TPrivateFiles::NamedPrivate(const std::string& fullPath, std::string& log, std::vector<std::string>* kept) const
{
    // The log of the folder current at this moment, even when the folder was
    // changed by other means than the chooser.
    const std::string_view name = std::string_view(fullPath).substr(fullPath.find_last_of('/') + 1);
    log = LogPath();
    if (!log.empty() && SameTextAscii(name, logName_) && SameFile(fullPath, log))
        return true;
    std::lock_guard lock(mutex_);
    for (const std::string& file : kept_)
        if (SameFile(fullPath, file))
            return true;
    if (kept)
        *kept = kept_;
    return false;
}

bool TPrivateFiles::SameAsOneOf(const FileIdentity& asked, const std::string& log, const std::vector<std::string>& kept)
{
    // The current folder's log is nearly always one of the kept files too:
    // a path already looked at is not looked at again.
    std::vector<const std::string*> looked;
    const auto same = [&](const std::string& path) {
        for (const std::string* done : looked)
            if (*done == path)
                return false;
        looked.push_back(&path);
        const std::optional<FileIdentity> file = IdentityAt(path);
        return file && file->Device == asked.Device && file->Inode == asked.Inode;
    };
    if (!log.empty() && same(log))
        return true;
    for (const std::string& file : kept)
        if (same(file))
            return true;
    return false;
}

bool TPrivateFiles::IsPrivate(const std::string& fullPath) const
{
    std::string log;
    std::vector<std::string> kept;
    if (NamedPrivate(fullPath, log, &kept))
        return true;
    // Identity, not name, decides for every other path: no alias of a
    // private file serves it. A file that does not exist is no alias.
    const std::optional<FileIdentity> asked = IdentityAt(fullPath);
    return asked && SameAsOneOf(*asked, log, kept);
}

bool TPrivateFiles::IsPrivateByName(const std::string& fullPath) const
{
    std::string log;
    return NamedPrivate(fullPath, log, nullptr);
}

bool TPrivateFiles::IsPrivateOpen(int fd) const
{
    const std::optional<FileIdentity> asked = IdentityOfOpen(fd);
    if (!asked)
        return false;
    const std::string log = LogPath();
    std::vector<std::string> kept;
    {
        std::lock_guard lock(mutex_);
        kept = kept_;
    }
    return SameAsOneOf(*asked, log, kept);
}

} // namespace dorvel
