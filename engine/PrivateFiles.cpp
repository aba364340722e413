#include "PrivateFiles.h"

#include "FileSystem.h"
#include "Text.h"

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
    if (!logName_.empty() && SameTextAscii(name, logName_) && SameFile(fullPath, FullPath(logName_)))
        return true;
    std::lock_guard lock(mutex_);
    for (const std::string& file : kept_)
        if (SameFile(fullPath, file))
            return true;
    return false;
}

} // namespace dorvel
