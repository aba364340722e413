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

bool TPrivateFiles::IsPrivate(const std::string& fullPath) const
{
    // The log of the folder current at this moment, even when the folder was
    // changed by other means than the chooser.
    const std::string_view name = std::string_view(fullPath).substr(fullPath.find_last_of('/') + 1);
    const std::string log = logName_.empty() ? std::string() : FullPath(logName_);
    if (!log.empty() && SameTextAscii(name, logName_) && SameFile(fullPath, log))
        return true;
    std::vector<std::string> kept;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& file : kept_)
            if (SameFile(fullPath, file))
                return true;
        kept = kept_;
    }
    // Identity, not name, decides for every other path: no alias of a
    // private file serves it. A file that does not exist is no alias.
    const std::optional<FileIdentity> asked = IdentityAt(fullPath);
    if (!asked)
        return false;
    const auto same = [&](const std::string& path) {
        const std::optional<FileIdentity> file = IdentityAt(path);
        return file && file->Device == asked->Device && file->Inode == asked->Inode;
    };
    if (!log.empty() && same(log))
        return true;
    for (const std::string& file : kept)
        if (same(file))
            return true;
    return false;
}

} // namespace dorvel
